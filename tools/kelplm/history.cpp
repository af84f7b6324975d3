// `kelplm history` and `kelplm undo [ID]`: the deletions the journal holds, and restoring one.

#include <cstdio>

#include "Kelplm.h"
#include "Text.h"

namespace kelplm {
namespace {

// "1 object", "5 objects".
std::string Objects(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " object" : " objects");
}

// The objects' names, escaped; a long list cut after its first names.
std::string Names(const std::vector<KelHost::ObjectInfo>& objects) {
    std::vector<std::string> names;
    for (const KelHost::ObjectInfo& object : objects) {
        names.push_back(object.name.empty() ? object.plmId : object.name);
    }
    return Listed(names);
}

}  // namespace

int RunHistory(const Options& options) {
    OpenDatabase(options, Access::Read, KelHost::kCheckJournal);
    const std::vector<KelHost::JournalEntry> journal = KelHost::Journal();
    KelHost::CloseSession();

    if (options.json) {
        nlohmann::json entries = nlohmann::json::array();
        for (const KelHost::JournalEntry& entry : journal) {
            nlohmann::json objects = nlohmann::json::array();
            for (const KelHost::ObjectInfo& object : entry.objects)
                objects.push_back(ToJson(object));
            entries.push_back({{"id", entry.id},
                               {"at", entry.at},
                               {"user", entry.user},
                               {"request", entry.request},
                               {"objects", objects}});
        }
        std::printf("%s\n", nlohmann::json{{"deletions", entries}}.dump(2).c_str());
        return kAllDone;
    }
    if (journal.empty()) {
        std::printf("no deletions journaled\n");
        return kAllDone;
    }
    for (const KelHost::JournalEntry& entry : journal) {
        std::printf("%lld  %s  %s  %s: %s\n      %s\n", entry.id, entry.at.c_str(),
                    Escaped(entry.user).c_str(), Objects(entry.objects.size()).c_str(),
                    Names(entry.objects).c_str(), Escaped(entry.request).c_str());
    }
    return kAllDone;
}

int RunUndo(const Options& options) {
    OpenDatabase(options, Access::Write, KelHost::kCheckStructure | KelHost::kCheckJournal);
    KelHost::JournalEntry entry;
    try {
        entry = KelHost::Undo(options.undoId);
    } catch (const std::exception& e) {
        throw InputError(e.what());
    }
    KelHost::CloseSession();
    NoteDone("undid deletion " + std::to_string(entry.id) + ": restored " +
             Objects(entry.objects.size()));
    std::printf("undid deletion %lld (%s by %s): restored %s: %s\n", entry.id, entry.at.c_str(),
                entry.user.c_str(), Objects(entry.objects.size()).c_str(),
                Names(entry.objects).c_str());
    return kAllDone;
}

}  // namespace kelplm
