// SPDX-License-Identifier: Apache-2.0
// `kelplm users` and `kelplm users add NAME ROLE`: the users of the product database and their
// roles. On a server database a user is a server login of the same name; an administrator adds
// the logins that may delete, and gives a user the administrator role.

#include <cstdio>

#include "Kelplm.h"

namespace kelplm {

int RunUsers(const Options& options) {
    OpenDatabase(options, options.addUser.empty() ? Access::Read : Access::Write,
                 KelHost::kCheckTables);
    if (!options.addUser.empty()) {
        KelHost::UserInfo self;
        if (!KelHost::FindUser(KelHost::CurrentUser(), self) ||
            self.role != KelHost::kAdministratorRole) {
            const std::string user = KelHost::CurrentUser();
            KelHost::CloseSession();
            throw InputError("only an administrator adds users; " + user + " is " +
                             (self.role.empty() ? std::string("none") : "a " + self.role));
        }
        KelHost::UserInfo known;
        const bool existed = KelHost::FindUser(options.addUser, known);
        try {
            KelHost::AddUser(options.addUser, options.addRole);
        } catch (const std::exception& e) {
            KelHost::CloseSession();
            throw InputError(e.what());
        }
        KelHost::CloseSession();
        // Said again on standard error should the output fail: the database has changed.
        NoteDone(existed ? options.addUser + " is now " + options.addRole
                         : "added " + options.addUser + " as " + options.addRole);
        if (existed) {
            std::printf("%s is now %s (was %s)\n", options.addUser.c_str(), options.addRole.c_str(),
                        known.role.c_str());
        } else {
            std::printf("added %s as %s\n", options.addUser.c_str(), options.addRole.c_str());
        }
        return kAllDone;
    }
    const std::vector<KelHost::UserInfo> users = KelHost::Users();
    const std::string self = KelHost::CurrentUser();
    KelHost::CloseSession();
    if (options.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const KelHost::UserInfo& user : users) {
            list.push_back({{"name", user.name}, {"role", user.role}});
        }
        std::printf("%s\n", nlohmann::json{{"users", list}}.dump(2).c_str());
        return kAllDone;
    }
    for (const KelHost::UserInfo& user : users) {
        std::printf("%s  %s%s\n", user.name.c_str(), user.role.c_str(),
                    user.name == self ? "  (you)" : "");
    }
    return kAllDone;
}

}  // namespace kelplm
