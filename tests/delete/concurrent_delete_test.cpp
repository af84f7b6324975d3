// SPDX-License-Identifier: Apache-2.0
// Several processes deleting overlapping selections of one structure at the same time, round
// after round, on one shared database (the PostgreSQL one of the tests, or a SQLite file): every
// rule must hold, no deletion may be half applied, and each process's result code and monitor
// must agree with what the database and its journal hold afterwards. And a process killed in the
// middle of a deletion leaves the database as it was before.
//
// POSIX only: the deleters are forked processes.

#ifndef _WIN32

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KelHostTest.h"
#include "KelPLMDeleteServices.h"
#include "KelTestLists.h"

namespace {

namespace fs = std::filesystem;

constexpr int kProcesses = 4;

// What one deleting process reports: RunDelete's code and the objects its monitor names.
struct Outcome {
    long rc = 0;
    std::vector<std::string> cellObjects;
    std::vector<std::string> cellKeys;
};

// A structure with sharing: Root aggregates the assemblies A to D; each aggregates some of the
// parts P0 to P5, and the shared parts S0 and S1 are used by several. Some objects are locked by
// bob (the deleters are alice) or released. Every name is unique.
std::vector<std::string> Build(std::mt19937& random) {
    KelHost::FixtureBatch batch;
    KelHost::ProductBuilder builder;
    std::vector<std::string> names{"Root"};
    builder.Reference("Root");
    const std::vector<std::string> assemblies{"A", "B", "C", "D"};
    std::vector<std::string> parts;
    for (int i = 0; i < 6; ++i) parts.push_back("P" + std::to_string(i));
    parts.insert(parts.end(), {"S0", "S1"});
    for (const std::string& part : parts) {
        builder.Reference(part);
        names.push_back(part);
    }
    std::bernoulli_distribution use(0.4), lock(0.12), release(0.08);
    for (const std::string& assembly : assemblies) {
        builder.Reference(assembly).Instance("Root", assembly, "Root>" + assembly);
        names.insert(names.end(), {assembly, "Root>" + assembly});
        for (const std::string& part : parts) {
            // The shared parts go into most assemblies, the others into some.
            if (part[0] != 'S' ? !use(random) : !std::bernoulli_distribution(0.75)(random)) {
                continue;
            }
            const std::string instance = assembly + ">" + part;
            builder.Instance(assembly, part, instance);
            names.push_back(instance);
        }
    }
    for (const std::string& name : names) {
        if (name == "Root") continue;
        if (lock(random)) builder.LockedBy(name, "bob");
        if (release(random)) builder.Released(name);
    }
    batch.Commit();
    return names;
}

// Whether `object` may never be deleted while its lock and maturity stay: locked by another
// user or released, or an instance of such an assembly.
bool Protected(const KelHost::ObjectInfo& object,
               const std::map<std::string, KelHost::ObjectInfo>& byId) {
    auto blocks = [](const KelHost::ObjectInfo& o) {
        return (!o.lockedBy.empty() && o.lockedBy != "alice") || o.maturity == "RELEASED";
    };
    if (blocks(object)) return true;
    auto parent = byId.find(object.parent);
    return parent != byId.end() && blocks(parent->second);
}

std::map<std::string, KelHost::ObjectInfo> ById(const std::vector<KelHost::ObjectInfo>& objects) {
    std::map<std::string, KelHost::ObjectInfo> byId;
    for (const auto& object : objects) byId[object.plmId] = object;
    return byId;
}

// Reads what a child wrote: its code on the first line, then one "key object" line a cell.
Outcome ReadOutcome(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    Outcome outcome;
    std::size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (first) {
            outcome.rc = std::strtol(line.c_str(), nullptr, 10);
            first = false;
            continue;
        }
        const std::size_t space = line.find(' ');
        outcome.cellKeys.push_back(line.substr(0, space));
        outcome.cellObjects.push_back(space == std::string::npos ? "" : line.substr(space + 1));
    }
    return outcome;
}

void WriteAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) _exit(4);
        done += static_cast<std::size_t>(n);
    }
}

// In a child: opens its own session on `database`, waits for the start, deletes `selection`
// with RunDelete as alice under the journal request `request`, and writes its outcome.
[[noreturn]] void Delete(const std::string& database, const std::vector<std::string>& selection,
                         const std::string& request, int start, int out) {
    try {
        KelHost::OpenSession(database, KelHost::OpenMode::ExistingOnly);
        KelHost::SetJournalRequest(request);
        std::string text;
        {
            // The components are had before the start: an object another process deletes
            // first is then refused as gone, not left out of the list.
            Components components;
            KelHost::AppendComponents(selection, components);
            char go;
            if (read(start, &go, 1) < 0) _exit(5);  // EOF: every child starts at once
            Monitor monitor;
            const long rc = KelPLMDeleteServices::RunDelete(components, monitor.Pointer());
            text = std::to_string(rc) + "\n";
            for (const auto& cell : monitor.Cells()) text += cell.key + " " + cell.object + "\n";
        }
        WriteAll(out, text);
        KelHost::CloseSession();
    } catch (...) {
        _exit(3);
    }
    _exit(0);
}

class ConcurrentDelete : public KelHostTest {
protected:
    void TearDown() override {
        KelHostTest::TearDown();
        if (!file_.empty()) {
            std::error_code error;
            fs::remove_all(file_.parent_path(), error);
        }
    }

    // A fresh shared database for one round: the test's PostgreSQL scratch database, or a new
    // SQLite file; the session is open on it.
    std::string FreshDatabase(int round) {
        if (KelTestDatabase::OnPostgresql()) {
            KelTestDatabase::OpenFresh();
            return KelTestDatabase::Scratch();
        }
        if (file_.empty()) {
            const fs::path folder =
                fs::temp_directory_path() / ("kel-concurrent-" + std::to_string(getpid()));
            fs::create_directories(folder);
            file_ = folder / "plm.db";
        }
        const fs::path file = file_.parent_path() / ("round" + std::to_string(round) + ".db");
        KelHost::OpenSession(file.string());
        return file.string();
    }

    fs::path file_;
};

TEST_F(ConcurrentDelete, OverlappingSelectionsKeepTheRulesAndAgreeWithTheDatabase) {
    std::mt19937 random(20261223);
    const int rounds = 12;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string database = FreshDatabase(round);
        const std::vector<std::string> names = Build(random);
        const std::vector<KelHost::ObjectInfo> before = KelHost::AllObjects();
        const std::map<std::string, KelHost::ObjectInfo> beforeById = ById(before);
        std::map<std::string, std::string> idOfName;
        for (const auto& object : before) idOfName[object.name] = object.plmId;
        KelHost::CloseSession();

        // Each process picks a few objects; the selections overlap.
        std::vector<std::vector<std::string>> selections(kProcesses);
        for (auto& selection : selections) {
            std::set<std::string> picked;
            const int count = std::uniform_int_distribution<int>(2, 5)(random);
            while (static_cast<int>(picked.size()) < count) {
                picked.insert(
                    names[std::uniform_int_distribution<std::size_t>(1, names.size() - 1)(random)]);
            }
            selection.assign(picked.begin(), picked.end());
        }

        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<pid_t> children;
        std::vector<int> outputs;
        for (int p = 0; p < kProcesses; ++p) {
            int out[2];
            ASSERT_EQ(pipe(out), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(start[1]);
                close(out[0]);
                Delete(database, selections[p], "process " + std::to_string(p), start[0], out[1]);
            }
            close(out[1]);
            children.push_back(child);
            outputs.push_back(out[0]);
        }
        close(start[0]);
        close(start[1]);  // go
        std::vector<Outcome> outcomes;
        for (int p = 0; p < kProcesses; ++p) {
            outcomes.push_back(ReadOutcome(outputs[p]));
            close(outputs[p]);
            int status = 0;
            waitpid(children[p], &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "process " << p << " ended with status " << status;
        }

        KelHost::OpenSession(database, KelHost::OpenMode::ExistingOnly);
        const std::map<std::string, KelHost::ObjectInfo> after = ById(KelHost::AllObjects());

        // The database is consistent: no instance outlives its parent or what it instantiates,
        // and nothing protected by the rules is gone.
        for (const auto& [id, object] : after) {
            if (object.kind != KelHost::Kind::Instance) continue;
            EXPECT_TRUE(after.count(object.parent)) << object.name << " outlives its parent";
            EXPECT_TRUE(after.count(object.instanceOf)) << object.name << " outlives its child";
        }
        for (const auto& object : before) {
            if (Protected(object, beforeById)) {
                EXPECT_TRUE(after.count(object.plmId)) << object.name << " is protected";
            }
        }

        // Every deletion is journaled whole under the process that made it, and what is gone is
        // exactly what the journal holds: nothing half applied, nothing deleted twice.
        std::map<std::string, std::vector<std::set<std::string>>> entries;
        std::set<std::string> journaled;
        for (const KelHost::JournalEntry& entry : KelHost::Journal()) {
            std::set<std::string> ids;
            for (const auto& object : entry.objects) {
                ids.insert(object.plmId);
                EXPECT_TRUE(journaled.insert(object.plmId).second)
                    << object.name << " deleted twice";
                EXPECT_FALSE(after.count(object.plmId)) << object.name << " journaled, not gone";
            }
            entries[entry.request].push_back(ids);
        }
        for (const auto& object : before) {
            if (!after.count(object.plmId)) {
                EXPECT_TRUE(journaled.count(object.plmId)) << object.name << " gone unjournaled";
            }
        }

        // Each process's code and monitor agree with its journal entry.
        for (int p = 0; p < kProcesses; ++p) {
            SCOPED_TRACE("process " + std::to_string(p));
            const Outcome& outcome = outcomes[p];
            const auto& mine = entries["process " + std::to_string(p)];
            if (outcome.rc == S_OK || outcome.rc == KEL_S_DELETED_AFTER_RETRY) {
                ASSERT_EQ(mine.size(), 1u) << "one deletion for code " << outcome.rc;
            } else {
                EXPECT_LT(outcome.rc, 0);
                EXPECT_TRUE(mine.empty()) << "a failure deleted something";
            }
            // Everything it asked for is gone: by its own deletion, or by another process's before
            // it had an identificator of it.
            if (outcome.rc == S_OK) {
                EXPECT_TRUE(outcome.cellObjects.empty());
                for (const std::string& name : selections[p]) {
                    EXPECT_FALSE(after.count(idOfName[name])) << name << " not deleted";
                }
            }
            if (outcome.rc == KEL_S_DELETED_AFTER_RETRY) {
                EXPECT_FALSE(outcome.cellObjects.empty());
            }
            for (std::size_t c = 0; c < outcome.cellObjects.size(); ++c) {
                const std::string& name = outcome.cellObjects[c];
                const std::string id = idOfName.count(name) ? idOfName[name] : name;
                if (!mine.empty()) {
                    EXPECT_FALSE(mine[0].count(id)) << name << " refused and deleted";
                }
                // Refused for a lock or a release: it is there still.
                if (outcome.cellKeys[c] != "ObjectNotFound" &&
                    outcome.cellKeys[c] != "ObjectStillUsed") {
                    EXPECT_TRUE(after.count(id)) << name << " refused for " << outcome.cellKeys[c];
                }
            }
        }
    }
}

// Another user locks an object while a deletion of it is under way: the deletion, which loses to
// that change, is judged again on what the database holds then and refuses the object, instead
// of deleting what is now locked.
TEST_F(ConcurrentDelete, AnObjectLockedWhileItsDeletionIsUnderWayIsRefused) {
    const std::string database = FreshDatabase(0);
    KelHost::ProductBuilder().Reference("Bike").Reference("Wheel").Instance("Bike", "Wheel");
    const std::string wheel = KelHost::ProductBuilder().Id("Wheel.1");

    // This session changes the instance's row and holds the change uncommitted while the other
    // process deletes it: on PostgreSQL the deletion waits for the row, on SQLite for the write
    // lock.
    std::optional<KelHost::FixtureBatch> holder;
    holder.emplace();
    KelHost::SetLock(wheel, "bob");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(out[0]);
        try {
            KelHost::OpenSession(database, KelHost::OpenMode::ExistingOnly);
            Components components;
            KelHost::AppendComponents({"Wheel.1"}, components);
            Monitor monitor;
            const long rc = KelPLMDeleteServices::RunDelete(components, monitor.Pointer());
            std::string text = std::to_string(rc) + "\n";
            for (const auto& cell : monitor.Cells()) text += cell.key + " " + cell.object + "\n";
            WriteAll(out[1], text);
            KelHost::CloseSession();
        } catch (...) {
            _exit(3);
        }
        _exit(0);
    }
    close(out[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    holder.reset();  // commits: Wheel.1 is bob's now
    const Outcome outcome = ReadOutcome(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(outcome.rc, E_FAIL);
    EXPECT_EQ(outcome.cellKeys, std::vector<std::string>{"ObjectLockedByOtherUser"});
    EXPECT_TRUE(KelHost::ObjectExists(wheel));
    EXPECT_EQ(KelHost::Journal().size(), 0u);
}

TEST_F(ConcurrentDelete, AProcessKilledInTheMiddleOfADeletionLeavesTheDatabaseAsItWas) {
    if (!KelTestDatabase::OnPostgresql()) {
        GTEST_SKIP() << "SQLite takes a file's write lock before a deletion begins: there is no "
                        "middle to be killed in while another connection writes";
    }
    const std::string database = KelTestDatabase::Scratch();
    std::vector<std::string> parts;
    {
        KelHost::FixtureBatch batch;
        KelHost::ProductBuilder builder;
        builder.Reference("Machine");
        for (int i = 0; i < 200; ++i) {
            parts.push_back("Part" + std::to_string(i));
            builder.Reference(parts.back()).Instance("Machine", parts.back());
        }
    }
    const std::string before = KelHost::DumpDatabase();

    // This session writes the last part's row without committing: the deletion, which removes
    // that row last, journals and removes everything else first, then waits for it. Then it is
    // killed.
    KelHost::FixtureBatch holder;
    KelHost::SetLock(KelHost::ProductBuilder().Id(parts.back()), "");
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(started[0]);
        try {
            KelHost::OpenSession(database, KelHost::OpenMode::ExistingOnly);
            // The machine with its instances, and every part.
            std::vector<std::string> selection{"Machine"};
            selection.insert(selection.end(), parts.begin(), parts.end());
            Components components;
            KelHost::AppendComponents(selection, components);
            WriteAll(started[1], "x");
            Monitor monitor;
            (void)KelPLMDeleteServices::RunDelete(components, monitor.Pointer());
        } catch (...) {
        }
        _exit(0);  // not reached while this test holds the row
    }
    close(started[1]);
    char byte;
    ASSERT_EQ(read(started[0], &byte, 1), 1);
    close(started[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the deletion did not wait for the row";
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    holder.Commit();

    // The server rolls the dead connection's transaction back; a new session sees it undone.
    KelHost::OpenSession(database, KelHost::OpenMode::ExistingOnly);
    EXPECT_EQ(KelHost::DumpDatabase(), before);
    EXPECT_EQ(KelHost::Journal().size(), 0u);
}

}  // namespace

#endif  // _WIN32
