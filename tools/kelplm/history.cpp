// SPDX-License-Identifier: Apache-2.0
// `kelplm history` and `kelplm undo [ID]`: the deletions the journal holds with their undos, and
// restoring one.

#include <cstdio>

#include "Kelplm.h"
#include "Text.h"

namespace kelplm {
namespace {

// "1 object", "5 objects".
std::string Objects(std::size_t count) {
    return Grouped(count) + (count == 1 ? " object" : " objects");
}

// The objects' names, escaped; a long list cut after its first names, saying where the whole
// list is.
std::string Names(const std::vector<KelHost::ObjectInfo>& objects, const char* whole) {
    // An object with no display name is listed by its PLM id, so no entry in the list is blank.
    std::vector<std::string> names;
    for (const KelHost::ObjectInfo& object : objects) {
        names.push_back(object.name.empty() ? object.plmId : object.name);
    }
    return Listed(names, kNamesShown, whole);
}

// "alice", or "alice (login root)" when an administrator login acted for the user.
std::string Who(const std::string& user, const std::string& login) {
    // The || binds tighter than the ?:, so an empty login and one equal to the user both give the
    // bare name. The result is not escaped: callers that print it pass it through Escaped first.
    return login.empty() || login == user ? user : user + " (login " + login + ")";
}

}  // namespace

// The journal is read whole and the session closed before anything is printed, so a slow reader of
// the output does not keep the database open. An empty journal is a success too.
int RunHistory(const Options& options) {
    OpenDatabase(options, Access::Read, KelHost::kCheckJournal);
    const std::vector<KelHost::JournalEntry> journal = KelHost::Journal();
    KelHost::CloseSession();

    if (options.json) {
        // Made as an array so that an empty journal is written as [] and not null.
        nlohmann::json entries = nlohmann::json::array();
        for (const KelHost::JournalEntry& entry : journal) {
            nlohmann::json objects = nlohmann::json::array();
            for (const KelHost::ObjectInfo& object : entry.objects)
                objects.push_back(ToJson(object));
            // Stays null for a deletion that was not undone, so the key is present in each entry.
            nlohmann::json undone = nullptr;
            if (!entry.undoneAt.empty()) {
                undone = {{"at", entry.undoneAt},
                          {"user", entry.undoneBy},
                          {"login", entry.undoneByLogin},
                          {"token", entry.undoToken}};
            }
            entries.push_back({{"id", entry.id},
                               {"at", entry.at},
                               {"user", entry.user},
                               {"login", entry.login},
                               {"request", entry.request},
                               {"objects", objects},
                               {"token", entry.token},
                               {"undone", undone}});
        }
        // A failed write is not looked at here: Finish in main flushes standard output and turns
        // the failure into the exit status.
        std::fputs(JsonText({{"deletions", entries}}).c_str(), stdout);
        return kAllDone;
    }
    if (journal.empty()) {
        std::printf("no deletions journaled\n");
        return kAllDone;
    }
    for (const KelHost::JournalEntry& entry : journal) {
        std::printf("%lld  %s  %s  %s: %s\n      %s\n", entry.id, entry.at.c_str(),
                    Escaped(Who(entry.user, entry.login)).c_str(),
                    Objects(entry.objects.size()).c_str(),
                    Names(entry.objects, "--json lists them all").c_str(),
                    CommandSummary(entry.request).c_str());
        if (!entry.undoneAt.empty()) {
            std::printf("      undone %s by %s\n", entry.undoneAt.c_str(),
                        Escaped(Who(entry.undoneBy, entry.undoneByLogin)).c_str());
        }
    }
    return kAllDone;
}

// main has already refused an ID that is below 1 or not wholly a number.
int RunUndo(const Options& options) {
    OpenDatabase(options, Access::Write, KelHost::kCheckStructure | KelHost::kCheckJournal);
    KelHost::JournalEntry entry;
    try {
        entry = KelHost::Undo(options.undoId);
    } catch (const KelHost::OutcomeUnknown& unknown) {
        // This path returns instead of throwing, so the handler in main that closes the session is
        // not reached.
        KelHost::CloseSession();
        std::fprintf(stderr,
                     "kelplm: %s; once the server answers, kelplm history --json shows the "
                     "deletion undone with token %s if it was\n",
                     Printable(unknown.what()).c_str(), unknown.token().c_str());
        return kOutcomeUnknown;
    } catch (const std::exception& e) {
        throw InputError(e.what());
    }
    KelHost::CloseSession();
    // Noted once the undo has returned and before printing: if standard output then fails, Finish
    // repeats this on standard error and returns kDoneOutputLost, not kNothingDone.
    NoteDone("undid deletion " + std::to_string(entry.id) + ": restored " +
             Objects(entry.objects.size()));
    // The time and user are those of the deletion, not of the undo.
    std::printf("undid deletion %lld (%s by %s): restored %s: %s\n", entry.id, entry.at.c_str(),
                Escaped(entry.user).c_str(), Objects(entry.objects.size()).c_str(),
                Names(entry.objects, "kelplm history --json lists them all").c_str());
    return kAllDone;
}

}  // namespace kelplm
