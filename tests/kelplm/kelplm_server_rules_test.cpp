// SPDX-License-Identifier: Apache-2.0
// The server as the boundary: an ordinary login that writes with psql, behind the host's back,
// can do nothing the host refuses. Each case runs as that login and must be refused by the
// server, leave the database as it was, and leave every other user's commands working.

#include <nlohmann/json.hpp>

#include "KelplmServer.h"
#include "PreviousSchema.h"
#include "Version6Checks.h"

namespace {

struct Attack {
    std::string what;
    std::string sql;      // "@s" is the schema
    std::string message;  // a part of the server's refusal
};

class KelplmServerRules : public KelplmServer {
protected:
    // Runs each attack as `login`; each must fail with its message and change nothing.
    void Refused(const std::string& login, const std::vector<Attack>& attacks) {
        const std::string before = Dump(db_);
        for (const Attack& attack : attacks) {
            SCOPED_TRACE(login + ": " + attack.what);
            const KelplmResult result = Psql(Uri(login), attack.sql);
            EXPECT_NE(result.status, 0) << result.out;
            EXPECT_NE(result.err.find(attack.message), std::string::npos) << result.err;
            EXPECT_TRUE(Dump(db_) == before) << "the database changed";
        }
    }
    // Every other user's commands still work: a deletion, the history, its undo, and a verify
    // that finds nothing wrong.
    void OthersStillWork() {
        const KelplmResult deletion = On(db_, {"--user", "carol", "delete", "Panel.1"});
        EXPECT_EQ(deletion.status, 0) << deletion.out << deletion.err;
        const KelplmResult history = On(db_, {"history"});
        EXPECT_EQ(history.status, 0) << history.err;
        const KelplmResult undo = On(db_, {"--user", "carol", "undo"});
        EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
        const KelplmResult verify = On(db_, {"verify"});
        EXPECT_EQ(verify.status, 0) << verify.out;
        EXPECT_NE(verify.out.find("no problems found"), std::string::npos) << verify.out;
    }
    // The id of the newest journal entry.
    long long NewestDeletion() {
        const nlohmann::json history = nlohmann::json::parse(On(db_, {"history", "--json"}).out);
        return history["deletions"].back()["id"].get<long long>();
    }
};

// A temporary table of the session named like a product table is never what the server's own
// functions read: they pin their search path and name their tables with the schema.
TEST_F(KelplmServerRules, ATemporaryTableMakesNobodyAnAdministrator) {
    const std::string eve = NewLogin("eve", "");
    const std::string dora = NewLogin("dora", "designer");
    const std::string motor = Id("Motor");
    for (const std::string& login : {eve, dora}) {
        const std::string spoof = "CREATE TEMP TABLE users(name text, role text);"
                                  "INSERT INTO users VALUES ('" +
                                  login + "', 'administrator');";
        const std::string denied = login == eve ? "permission denied" : "only an administrator";
        Refused(login,
                {
                    {"add itself", spoof + "INSERT INTO @s.users VALUES ('" + login +
                                       "', 'administrator')",
                     "permission denied"},
                    {"take every object", spoof + "UPDATE @s.objects SET owner = '" + login +
                                              "', maturity = 'IN_WORK', locked_by = ''",
                     "permission denied"},
                    {"add itself through the server",
                     spoof + "SELECT @s.kel_set_user('" + login + "', 'administrator')", denied},
                    {"unlock through the server", spoof + "SELECT @s.kel_set_locked_by('', '" + motor + "')",
                     denied},
                });
    }
    OthersStillWork();
}

// The journal is written by the server only, of rows it copies itself, with ids it generates:
// no invented deletion, no object that never existed put back, no undo of another's deletion.
TEST_F(KelplmServerRules, TheJournalIsWrittenByTheServerOnly) {
    const std::string dora = NewLogin("dora", "designer");
    GiveTo(dora, {"Press-Logic"});
    GiveTo("alice", {"Press-Function"});
    ASSERT_EQ(On(db_, {"--user", "alice", "delete", "Press-Function"}).status, 0);
    const std::string alices = std::to_string(NewestDeletion());
    const std::string d = "'" + dora + "'";
    const std::string motor = Id("Motor"), gearbox = Id("Gearbox"), beam = Id("Beam"),
                      frame = Id("Frame"), logic = Id("Press-Logic");
    auto ghost = [&](const std::string& parent, const std::string& of) {
        return "INSERT INTO @s.deletions (id, at, \"user\", login, request) OVERRIDING SYSTEM VALUE"
               " VALUES (900, 'now', " + d + ", " + d + ", 'psql');"
               "INSERT INTO @s.deleted_objects VALUES (900, 9001, 'PLM-X1', 1, 'QORInstance',"
               " 'Ghost.1', '', 'IN_WORK', 0, 0, '" + parent + "', '" + of + "', " + d + ");"
               "INSERT INTO @s.objects (seq, plm_id, kind, type, name, locked_by, maturity,"
               " reusable, mandatory, parent, instance_of, owner) OVERRIDING SYSTEM VALUE"
               " SELECT seq, plm_id, kind, type, name, locked_by, maturity, reusable, mandatory,"
               " parent, instance_of, owner FROM @s.deleted_objects WHERE deletion = 900";
    };
    Refused(dora,
            {
                {"a bare deletion",
                 "INSERT INTO @s.deletions (at, \"user\", login, request)"
                 " VALUES ('now', " + d + ", " + d + ", 'psql')",
                 "permission denied"},
                {"put back into bob's locked Motor", ghost(motor, beam), "permission denied"},
                {"put back into the released Gearbox", ghost(gearbox, beam), "permission denied"},
                {"put back a cycle", ghost(beam, frame), "permission denied"},
                {"undo alice's deletion",
                 "INSERT INTO @s.undos (deletion, at, \"user\", login)"
                 " VALUES (" + alices + ", 'now', " + d + ", " + d + ")",
                 "permission denied"},
                {"a deletion that removes nothing",
                 "SELECT @s.kel_journal_entry('now', " + d + ", " + d + ", 'psql', '')",
                 "removes nothing"},
                {"a row journaled and kept",
                 "SELECT @s.kel_journal_object(@s.kel_journal_entry('now', " + d + ", " + d +
                     ", 'psql', ''), '" + logic + "')",
                 "is journaled but still in the database"},
                {"rows journaled and kept",
                 "SELECT @s.kel_journal_objects(@s.kel_journal_entry('now', " + d + ", " + d +
                     ", 'psql', ''), ARRAY['" + logic + "'])",
                 "is journaled but still in the database"},
                {"rows journaled in alice's deletion",
                 "SELECT @s.kel_journal_objects(" + alices + ", ARRAY['" + logic + "'])",
                 "journals only in its own deletions"},
                {"put back what no deletion removed",
                 "SELECT @s.kel_restore_object(9001, 'PLM-X1', 1, 'QORInstance', 'Ghost.1', '',"
                 " 'IN_WORK', 0, 0, '" + motor + "', '" + beam + "', " + d + ")",
                 "only the undo of a deletion puts an object back"},
                {"undo alice's deletion through the server",
                 "SELECT @s.kel_record_undo(" + alices + ", 'now', " + d + ", " + d + ", '')",
                 "only alice or an administrator"},
                {"put back alice's deletion whole",
                 "SELECT @s.kel_restore_deletion(" + alices + ")",
                 "only alice or an administrator"},
                {"put back a deletion there is not", "SELECT @s.kel_restore_deletion(9002)",
                 "only the undo of a deletion puts an object back"},
            });
    OthersStillWork();
    // dora's own deletion and undo work as ever.
    const KelplmResult own = As(dora, {"delete", "Press-Logic"});
    EXPECT_EQ(own.status, 0) << own.out << own.err;
    const KelplmResult undo = As(dora, {"undo"});
    EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
}

// The server keeps the structure: nothing goes that a staying object uses, and no instance
// leaves or enters an assembly locked by another user or released.
TEST_F(KelplmServerRules, TheServerKeepsTheStructure) {
    const std::string ann = NewLogin("ann", "designer");
    GiveTo(ann, {"Beam", "Motor-Shape.1", "Beam.1", "Bolt-M8.1"});
    const std::string a = "'" + ann + "'";
    const std::string beam = Id("Beam"), shape = Id("Motor-Shape.1");
    const std::string bolt = Id("Bolt-M8.1");
    auto direct = [&](const std::string& name) {
        return "INSERT INTO @s.deletions (at, \"user\", login, request)"
               " VALUES ('now', " + a + ", " + a + ", 'psql');"
               "INSERT INTO @s.deleted_objects SELECT"
               " currval(pg_get_serial_sequence('@s.deletions', 'id')), o.*"
               " FROM @s.objects o WHERE name = '" + name + "';"
               "DELETE FROM @s.objects WHERE name = '" + name + "'";
    };
    auto journaled = [&](const std::string& id) {
        return "SELECT @s.kel_journal_object(@s.kel_journal_entry('now', " + a + ", " + a +
               ", 'psql', ''), '" + id + "'); SELECT @s.kel_remove('" + id + "')";
    };
    // The same through the functions for many objects at once, which the host calls.
    auto journaledAll = [&](const std::string& id) {
        return "SELECT @s.kel_journal_objects(@s.kel_journal_entry('now', " + a + ", " + a +
               ", 'psql', ''), ARRAY['" + id + "']); SELECT @s.kel_remove_all(ARRAY['" + id +
               "'])";
    };
    Refused(ann, {
                     {"delete Beam, which Frame uses", direct("Beam"), "permission denied"},
                     {"delete Beam through the server", journaled(beam), "is still used by"},
                     {"remove an instance from bob's Motor", direct("Motor-Shape.1"),
                      "permission denied"},
                     {"remove it through the server", journaled(shape),
                      "its assembly Motor is locked by bob"},
                     // Bolt-M8 is reusable, and Drive and Control use it too.
                     {"take a reusable part out of Frame", journaled(bolt),
                      "Bolt-M8 is reused by Drive"},
                     {"delete Beam through the server at once", journaledAll(beam),
                      "is still used by"},
                     {"remove the instance at once", journaledAll(shape),
                      "its assembly Motor is locked by bob"},
                     {"take the reusable part out at once", journaledAll(bolt),
                      "Bolt-M8 is reused by Drive"},
                 });

    // ann deletes her Beam.1 out of Frame; then Frame is locked by bob, later released.
    const KelplmResult deletion = As(ann, {"delete", "Beam.1"});
    ASSERT_EQ(deletion.status, 0) << deletion.out << deletion.err;
    const std::string id = std::to_string(NewestDeletion());
    const std::string putBack =
        "INSERT INTO @s.objects OVERRIDING SYSTEM VALUE SELECT seq, plm_id, kind, type, name, locked_by, maturity,"
        " reusable, mandatory, parent, instance_of, owner FROM @s.deleted_objects"
        " WHERE deletion = " + id + ";"
        "INSERT INTO @s.undos (deletion, at, \"user\", login) VALUES (" + id + ", 'now', " + a +
        ", " + a + ")";
    const std::string undo =
        "SELECT @s.kel_restore_object(seq, plm_id, kind, type, name, locked_by, maturity,"
        " reusable, mandatory, parent, instance_of, owner) FROM @s.deleted_objects"
        " WHERE deletion = " + id + "; SELECT @s.kel_record_undo(" + id + ", 'now', " + a + ", " +
        a + ", '')";
    const std::string undoWhole = "SELECT @s.kel_restore_deletion(" + id +
                                  "); SELECT @s.kel_record_undo(" + id + ", 'now', " + a + ", " +
                                  a + ", '')";
    const struct {
        const char* what;
        const char* change;  // as kel, through the host
        const char* message;
    } assemblies[] = {
        {"locked by bob", "lock", "its assembly Frame is locked by bob"},
        {"released", "release", "its assembly Frame is released"},
    };
    for (const auto& state : assemblies) {
        SCOPED_TRACE(state.what);
        KelHost::OpenSession(db_, KelHost::OpenMode::ExistingOnly);
        KelHost::ObjectInfo frame;
        ASSERT_TRUE(KelHost::FindObject("Frame", frame));
        if (std::string(state.change) == "lock") {
            KelHost::SetLock(frame.plmId, "bob");
        } else {
            KelHost::SetLock(frame.plmId, "");
            KelHost::SetMaturity(frame.plmId, "RELEASED");
        }
        KelHost::CloseSession();
        Refused(ann, {
                         {"put Beam.1 back", putBack, "permission denied"},
                         {"put Beam.1 back through the server", undo, state.message},
                         {"put the deletion back whole", undoWhole, state.message},
                     });
    }
    const KelplmResult verify = On(db_, {"verify"});
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_NE(verify.out.find("no problems found"), std::string::npos) << verify.out;
}

// What the server refuses though the host's rules let it through is told as a refusal, in the
// server's words, with nothing deleted: not as a failure without reason, nor as damage. (A
// trigger of the administrator's stands in for a rule the host does not know.)
TEST_F(KelplmServerRules, ARefusalOfTheServerIsReportedAsARefusal) {
    const KelplmResult planted = Psql(
        db_,
        "CREATE FUNCTION @s.kel_test_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
        "  RAISE EXCEPTION '% may not go today', OLD.name USING ERRCODE = '42501';"
        " END $$;"
        "CREATE TRIGGER kel_test_refuse BEFORE DELETE ON @s.objects FOR EACH ROW"
        " WHEN (OLD.name = 'Press-Logic') EXECUTE FUNCTION @s.kel_test_refuse()");
    ASSERT_EQ(planted.status, 0) << planted.err;
    const std::string before = Dump(db_);
    const KelplmResult deletion = On(db_, {"delete", "Press-Logic"});
    EXPECT_EQ(deletion.status, 2) << deletion.out << deletion.err;
    EXPECT_NE(deletion.out.find("refused: Press-Logic: the server refused: Press-Logic may not go "
                                "today"),
              std::string::npos)
        << deletion.out;
    EXPECT_EQ(deletion.err.find("damaged"), std::string::npos) << deletion.err;
    EXPECT_TRUE(Dump(db_) == before);
    const KelplmResult other = On(db_, {"delete", "Press-Function"});
    EXPECT_EQ(other.status, 0) << other.out << other.err;

    // The same for an undo the server refuses.
    const KelplmResult back = Psql(
        db_,
        "CREATE FUNCTION @s.kel_test_refuse_back() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
        "  RAISE EXCEPTION '% may not come back today', NEW.name USING ERRCODE = '42501';"
        " END $$;"
        "CREATE TRIGGER kel_test_refuse_back BEFORE INSERT ON @s.objects FOR EACH ROW"
        " WHEN (NEW.name = 'Press-Function') EXECUTE FUNCTION @s.kel_test_refuse_back()");
    ASSERT_EQ(back.status, 0) << back.err;
    const std::string deleted = Dump(db_);
    const KelplmResult undo = On(db_, {"undo"});
    EXPECT_EQ(undo.status, 2) << undo.out;
    EXPECT_NE(undo.err.find(": the server refused: Press-Function may not come back today"),
              std::string::npos)
        << undo.err;
    EXPECT_TRUE(Dump(db_) == deleted);
}

// An undo through the server does not give a reference a display name that another reference
// took meanwhile (the host's undo refuses it: names would be ambiguous).
TEST_F(KelplmServerRules, AnUndoDoesNotTakeANameInUse) {
    const std::string dora = NewLogin("dora", "designer");
    GiveTo(dora, {"Press-Logic"});
    ASSERT_EQ(As(dora, {"delete", "Press-Logic"}).status, 0);
    const std::string id = std::to_string(NewestDeletion());
    KelHost::OpenSession(db_, KelHost::OpenMode::ExistingOnly);
    KelHost::ObjectInfo other;
    other.kind = KelHost::Kind::Reference;
    other.name = "Press-Logic";
    KelHost::AddObject(other);
    KelHost::CloseSession();
    const std::string d = "'" + dora + "'";
    Refused(dora, {{"put Press-Logic back beside the new one",
                    "SELECT @s.kel_restore_object(seq, plm_id, kind, type, name, locked_by,"
                    " maturity, reusable, mandatory, parent, instance_of, owner)"
                    " FROM @s.deleted_objects WHERE deletion = " + id +
                        "; SELECT @s.kel_record_undo(" + id + ", 'now', " + d + ", " + d + ", '')",
                    "the name Press-Logic is taken"},
                   {"put the deletion back whole beside the new one",
                    "SELECT @s.kel_restore_deletion(" + id + "); SELECT @s.kel_record_undo(" +
                        id + ", 'now', " + d + ", " + d + ", '')",
                    "the name Press-Logic is taken"}});
    const KelplmResult undo = As(dora, {"undo"});
    EXPECT_EQ(undo.status, 2);
    EXPECT_NE(undo.err.find("the name Press-Logic is taken"), std::string::npos) << undo.err;
}

// The product's tables are for the product's users only (the group role that `users add`
// grants), and no user may write or lock them.
TEST_F(KelplmServerRules, OnlyTheProductsUsersReadAndNobodyLocks) {
    const std::string eve = NewLogin("eve", "");
    const std::string dora = NewLogin("dora", "designer");
    Refused(eve, {
                     {"read the objects", "SELECT count(*) FROM @s.objects", "permission denied"},
                     {"read the requests", "SELECT request FROM @s.deletions", "permission denied"},
                     {"lock the users", "BEGIN; LOCK TABLE @s.users; COMMIT", "permission denied"},
                 });
    Refused(dora, {
                      {"lock the users", "BEGIN; LOCK TABLE @s.users; COMMIT", "permission denied"},
                      {"lock the objects", "BEGIN; LOCK TABLE @s.objects IN SHARE ROW EXCLUSIVE MODE; COMMIT",
                       "permission denied"},
                      {"empty the undos", "TRUNCATE @s.undos", "permission denied"},
                  });
    const KelplmResult read = Psql(Uri(dora), "SELECT count(*) FROM @s.objects");
    EXPECT_EQ(read.status, 0) << read.err;
    const KelplmResult tree = As(eve, {"tree"});
    EXPECT_EQ(tree.status, 2) << tree.out;
    EXPECT_NE(tree.err.find("is no user of the PostgreSQL database"), std::string::npos)
        << tree.err;

    // A login the administrator adds may read from then on.
    const std::string fay = NewLogin("fay", "");
    EXPECT_NE(Psql(Uri(fay), "SELECT count(*) FROM @s.objects").status, 0);
    ASSERT_EQ(On(db_, {"users", "add", fay, "designer"}).status, 0);
    const KelplmResult added = Psql(Uri(fay), "SELECT count(*) FROM @s.objects");
    EXPECT_EQ(added.status, 0) << added.err;
    OthersStillWork();
}

// verify checks what the server's protection relies on: each break below is found, and mended
// again before the next.
TEST_F(KelplmServerRules, VerifyChecksTheProtection) {
    const KelplmResult sound = On(db_, {"verify"});
    EXPECT_EQ(sound.status, 0) << sound.out;
    ASSERT_EQ(On(db_, {"delete", "Press-Logic"}).status, 0);
    ASSERT_EQ(On(db_, {"undo"}).status, 0);
    const struct {
        const char* what;
        const char* breaks;  // as kel, a superuser
        const char* mends;
        const char* problem;
    } cases[] = {
        {"a disabled guard", "ALTER TABLE @s.objects DISABLE TRIGGER USER",
         "ALTER TABLE @s.objects ENABLE TRIGGER USER", "is disabled"},
        {"a write granted", "GRANT INSERT ON @s.objects TO PUBLIC",
         "REVOKE INSERT ON @s.objects FROM PUBLIC", "PUBLIC may INSERT on objects"},
        {"the schema open to all", "GRANT CREATE ON SCHEMA @s TO PUBLIC",
         "REVOKE CREATE ON SCHEMA @s FROM PUBLIC", "PUBLIC may create objects in the schema"},
        {"the schema given away", "ALTER SCHEMA @s OWNER TO kel",
         "ALTER SCHEMA @s OWNER TO kel_owner", "the schema belongs to kel, not to kel_owner"},
        {"a read granted to all", "GRANT SELECT ON @s.deletions TO PUBLIC",
         "REVOKE SELECT ON @s.deletions FROM PUBLIC", "PUBLIC may SELECT on deletions"},
        {"a search path not pinned", "ALTER FUNCTION @s.kel_remove(text) RESET search_path",
         "ALTER FUNCTION @s.kel_remove(text) SET search_path = pg_catalog, @s, pg_temp",
         "kel_remove does not pin its search path"},
        {"no administrator", "UPDATE @s.users SET role = 'designer' WHERE name = 'kel'",
         "UPDATE @s.users SET role = 'administrator' WHERE name = 'kel'", "no administrator"},
        {"an undone deletion's object gone", "DELETE FROM @s.objects WHERE name = 'Press-Logic'",
         "", "deletion 1 was undone, but Press-Logic"},
        {"a guard function dropped", "DROP FUNCTION @s.kel_remove(text)", "",
         "kel_remove is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const KelplmResult broken = Psql(db_, c.breaks);
        ASSERT_EQ(broken.status, 0) << broken.err;
        const KelplmResult verify = On(db_, {"verify"});
        EXPECT_EQ(verify.status, 1) << verify.out;
        EXPECT_NE(verify.out.find(c.problem), std::string::npos) << verify.out;
        if (*c.mends) {
            ASSERT_EQ(Psql(db_, c.mends).status, 0);
        }
    }
}

}  // namespace

namespace {

// A database the release of version 4 made (its schema, triggers and grants to PUBLIC, kept in
// PreviousSchema.h), with a designer login and an id a client took ahead of the sequence:
// commands refuse it and point to upgrade, which takes it to this version in one transaction;
// after it the users work on as before and the server's protection holds.
TEST_F(KelplmServerRules, UpgradeTakesADatabaseOfThePreviousReleaseToThisVersion) {
    const std::string old = KelHost::NewScratchDatabase(KelTestDatabase::Server());
    const std::string dora = NewLogin("dora", "");
    auto as = [&](const std::string& login) {
        std::string uri = old;
        uri.replace(uri.find("user=kel"), 8, "user=" + login);
        return uri;
    };
    const std::string d = "'" + dora + "'";
    const KelplmResult made = Psql(
        old, std::string(previous_release::kSchema) + previous_release::kServerGuards +
                 "INSERT INTO product_database VALUES (" +
                 std::to_string(KelHost::kDatabaseApplicationId) + ", " +
                 std::to_string(previous_release::kSchemaVersion) +
                 ");"
                 "INSERT INTO users VALUES ('kel', 'administrator'), (" + d + ", 'designer');"
                 "INSERT INTO objects (plm_id, kind, type, name, owner) VALUES"
                 " ('PLM-000001', 0, 'QORReference', 'Press', 'kel'),"
                 " ('PLM-000002', 0, 'QORReference', 'Note', " + d + ");"
                 "INSERT INTO deletions (id, at, \"user\", login, request)"
                 " VALUES (7, 'then', 'kel', 'kel', 'kelplm delete Gone');"
                 "INSERT INTO deleted_objects VALUES (7, 9, 'PLM-000009', 0, 'QORReference',"
                 " 'Gone', '', 'IN_WORK', 0, 0, '', '', 'kel');");
    ASSERT_EQ(made.status, 0) << made.err;

    const KelplmResult before = On(old, {"tree"});
    EXPECT_EQ(before.status, 2);
    EXPECT_NE(before.err.find("schema version 4; this host reads version 7 (kelplm upgrade takes "
                              "it to version 7)"),
              std::string::npos)
        << before.err;
    // Another version is refused, unchanged.
    ASSERT_EQ(Psql(old, "UPDATE product_database SET schema_version = 3").status, 0);
    const KelplmResult refused = On(old, {"upgrade"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("it is of schema version 3; an upgrade takes version 4, 5 or 6 to 7"),
              std::string::npos)
        << refused.err;
    ASSERT_EQ(Psql(old, "UPDATE product_database SET schema_version = 4").status, 0);

    const KelplmResult upgraded = On(old, {"upgrade"});
    EXPECT_EQ(upgraded.status, 0) << upgraded.err;
    EXPECT_EQ(upgraded.out, "upgraded the PostgreSQL database from schema version 4 to 7\n");
    const KelplmResult again = On(old, {"upgrade"});
    EXPECT_EQ(again.out, "the PostgreSQL database is of schema version 7 already: nothing to do\n");
    const KelplmResult verify = On(old, {"verify"});
    EXPECT_EQ(verify.status, 0) << verify.out;

    // dora works on; her deletion's id comes after the one taken ahead of the sequence.
    const KelplmResult deletion = On(as(dora), {"delete", "Note"});
    EXPECT_EQ(deletion.status, 0) << deletion.out << deletion.err;
    const nlohmann::json history = nlohmann::json::parse(On(old, {"history", "--json"}).out);
    EXPECT_EQ(history["deletions"].back()["id"], 8);
    const KelplmResult spoof =
        Psql(as(dora), "CREATE TEMP TABLE users(name text, role text);"
                       "INSERT INTO users VALUES (" + d + ", 'administrator');"
                       "UPDATE objects SET owner = " + d);
    EXPECT_NE(spoof.status, 0);
    EXPECT_NE(spoof.err.find("permission denied"), std::string::npos) << spoof.err;
    EXPECT_EQ(On(as(dora), {"undo"}).status, 0);
    KelHost::DropScratchDatabase(old);
}

}  // namespace

namespace {

// A database that the earlier build of version 5 made lacks the functions a deletion and an undo
// of many objects call (made here by init, less those functions and with the checks at commit
// of versions 5 and 6, at version 5): the commands
// fail on it; upgrade adds the functions, owned by the owner role and granted to the users
// role only, after which the users work on and nobody writes around them.
TEST_F(KelplmServerRules, UpgradeGivesADatabaseOfVersion5TheFunctionsItLacks) {
    const std::string eve = NewLogin("eve", "");
    const std::string dora = NewLogin("dora", "designer");
    GiveTo(dora, {"Press-Logic", "Press-Function"});
    GiveTo("alice", {"Frame"});
    ASSERT_EQ(As(dora, {"delete", "Press-Logic"}).status, 0);
    const KelplmResult earlier =
        Psql(db_, std::string("SET ROLE kel_owner;") + version6::kWithoutVersion7Checks +
                      version6::kRowChecks +
                      "DROP FUNCTION @s.kel_journal_objects(bigint, text[]);"
                      "DROP FUNCTION @s.kel_remove_all(text[]);"
                      "DROP FUNCTION @s.kel_restore_deletion(bigint);"
                      "UPDATE @s.product_database SET schema_version = 5");
    ASSERT_EQ(earlier.status, 0) << earlier.err;
    const std::string count = "SELECT count(*) FROM @s.objects";
    const std::string objects = Psql(db_, count).out;
    EXPECT_NE(As(dora, {"undo"}).status, 0);
    EXPECT_NE(As(dora, {"delete", "Press-Function"}).status, 0);
    EXPECT_EQ(Psql(db_, count).out, objects);

    const KelplmResult upgraded = On(db_, {"upgrade"});
    EXPECT_EQ(upgraded.status, 0) << upgraded.err;
    EXPECT_EQ(upgraded.out, "upgraded the PostgreSQL database from schema version 5 to 7\n");
    const KelplmResult verify = On(db_, {"verify"});
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_NE(verify.out.find("no problems found"), std::string::npos) << verify.out;
    const KelplmResult undo = As(dora, {"undo"});
    EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
    const KelplmResult deletion = As(dora, {"delete", "Press-Function"});
    EXPECT_EQ(deletion.status, 0) << deletion.out << deletion.err;
    const std::string doras = std::to_string(NewestDeletion());
    const std::string frame = Id("Frame");
    Refused(dora, {
                      {"remove directly", "DELETE FROM @s.objects WHERE plm_id = '" + frame + "'",
                       "permission denied"},
                      {"remove unjournaled", "SELECT @s.kel_remove_all(ARRAY['" + frame + "'])",
                       "belongs to alice"},
                  });
    // A login that is no user may not run them even where it may use the schema.
    ASSERT_EQ(Psql(db_, "SET ROLE kel_owner; GRANT USAGE ON SCHEMA @s TO " + eve).status, 0);
    Refused(eve, {
                     {"remove", "SELECT @s.kel_remove_all(ARRAY['" + frame + "'])",
                      "permission denied for function kel_remove_all"},
                     {"journal", "SELECT @s.kel_journal_objects(" + doras + ", ARRAY['" + frame +
                                     "'])",
                      "permission denied for function kel_journal_objects"},
                     {"put back", "SELECT @s.kel_restore_deletion(" + doras + ")",
                      "permission denied for function kel_restore_deletion"},
                 });
    ASSERT_EQ(Psql(db_, "SET ROLE kel_owner; REVOKE USAGE ON SCHEMA @s FROM " + eve).status, 0);
    EXPECT_EQ(As(dora, {"undo"}).status, 0);
    OthersStillWork();
}

// A database of version 5 keeps its own roles: upgrade gives the functions to the owner role
// that owns its tables and grants them to its users role, whatever roles the upgrade is given.
TEST_F(KelplmServerRules, UpgradeFrom5KeepsTheRolesOfTheDatabase) {
    const std::string pid = std::to_string(::getpid());
    const std::string owner = "o5_" + pid, users = "u5_" + pid;
    const std::string db = KelHost::NewScratchDatabase(KelTestDatabase::Server());
    const KelplmResult init = On(db, {"init", "--owner-role", owner, "--users-role", users});
    ASSERT_EQ(init.status, 0) << init.err;
    std::string schema = Psql(db, "SELECT quote_ident(current_schema())").out;
    while (!schema.empty() && schema.back() == '\n') schema.pop_back();
    const KelplmResult earlier =
        Psql(db, "SET ROLE " + owner + ";" +
                     version6::InSchema(std::string(version6::kWithoutVersion7Checks) +
                                            version6::kRowChecks,
                                        schema) +
                 "DROP FUNCTION kel_journal_objects(bigint, text[]);"
                 "DROP FUNCTION kel_remove_all(text[]);"
                 "DROP FUNCTION kel_restore_deletion(bigint);"
                 "UPDATE product_database SET schema_version = 5");
    ASSERT_EQ(earlier.status, 0) << earlier.err;
    const KelplmResult upgraded = On(db, {"upgrade"});
    EXPECT_EQ(upgraded.status, 0) << upgraded.err;
    const KelplmResult verify = On(db, {"verify"});
    EXPECT_EQ(verify.status, 0) << verify.out;
    const KelplmResult granted =
        Psql(db, "SELECT pg_get_userbyid(proowner) || ' ' || has_function_privilege('" + users +
                     "', oid, 'EXECUTE') FROM pg_proc WHERE proname = 'kel_remove_all'"
                     " AND pronamespace = to_regnamespace(current_schema())");
    EXPECT_EQ(granted.out, owner + " true\n") << granted.err;
    EXPECT_EQ(On(db, {"delete", "Press-Logic"}).status, 0);
    EXPECT_EQ(On(db, {"undo"}).status, 0);
    KelHost::DropScratchDatabase(db);
    for (const std::string& role : {users, owner}) {
        Psql(KelTestDatabase::Server(), "DROP ROLE IF EXISTS " + role);
    }
}

}  // namespace

namespace {

// The setup that init --print-setup prints, run as a site's administrator would in a database of
// its own, lets a login that is no superuser make the product database, add a designer login
// that works, and leaves a protection verify finds whole.
TEST_F(KelplmServerRules, TheSetupScriptPreparesADatabaseForALoginThatIsNoSuperuser) {
    const std::string pid = std::to_string(::getpid());
    const std::string owner = "o_" + pid, users = "u_" + pid, admin = "a_" + pid;
    const std::string designer = "d_" + pid, database = "kel_setup_" + pid;
    const std::string server = KelTestDatabase::Server();
    auto in = [&](const std::string& login) {
        std::string uri = server;
        uri.replace(uri.find("/kel?"), 5, "/" + database + "?");
        uri.replace(uri.find("user=kel"), 8, "user=" + login);
        return uri;
    };
    const KelplmResult script = On(db_, {"--user", admin, "init", "--print-setup", "--owner-role",
                                         owner, "--users-role", users});
    ASSERT_EQ(script.status, 0) << script.err;
    const std::filesystem::path file = folder_ / "setup.sql";
    {
        std::ofstream(file) << script.out;
    }
    ASSERT_EQ(Psql(server, "DROP DATABASE IF EXISTS " + database + "; ").status, 0);
    ASSERT_EQ(Psql(server, "CREATE DATABASE " + database).status, 0);
    const std::string run = "psql -X -q -v ON_ERROR_STOP=1 " + ShellQuoted(in("kel")) + " -f " +
                            ShellQuoted(file.string()) + " >/dev/null 2>" +
                            ShellQuoted((folder_ / "setup.err").string());
    EXPECT_EQ(std::system(run.c_str()), 0) << FileText(folder_ / "setup.err");

    const KelplmResult init = On(in(admin), {"init", "--owner-role", owner, "--users-role", users});
    EXPECT_EQ(init.status, 0) << init.err;
    ASSERT_EQ(Psql(server, "CREATE ROLE " + designer + " LOGIN").status, 0);
    EXPECT_EQ(On(in(admin), {"users", "add", designer, "designer"}).status, 0);
    const KelplmResult tree = On(in(designer), {"tree"});
    EXPECT_EQ(tree.status, 0) << tree.err;
    const KelplmResult deletion = On(in(admin), {"delete", "Press-Logic"});
    EXPECT_EQ(deletion.status, 0) << deletion.out << deletion.err;
    const KelplmResult verify = On(in(admin), {"verify"});
    EXPECT_EQ(verify.status, 0) << verify.out;
    const KelplmResult owned = Psql(in(admin), "SELECT pg_get_userbyid(relowner) FROM pg_class"
                                               " WHERE relname = 'objects'");
    EXPECT_EQ(owned.out, owner + "\n");

    Psql(server, "DROP DATABASE IF EXISTS " + database);
    for (const std::string& role : {designer, admin, users, owner}) {
        Psql(server, "DROP ROLE IF EXISTS " + role);
    }
}

}  // namespace
