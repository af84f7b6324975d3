// SPDX-License-Identifier: Apache-2.0
// `kelplm users` and `kelplm users add NAME ROLE`: the users of the product database and their
// roles. On a server database a user is a server login of the same name; an administrator adds
// the logins that may delete, and gives a user the administrator role.

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "Kelplm.h"
#include "Text.h"

namespace kelplm {
namespace {

// Characters of a login name besides letters and digits.
constexpr std::string_view kLoginPunctuation = "._-@";

// Whether `name` looks like a login name: letters and digits (any beyond ASCII too) and
// . _ - @, not beginning with "-", which would read as an option; no spaces.
bool LoginLike(const std::string& name) {
    if (name.front() == '-') return false;
    // The spaces beyond ASCII: no-break, the typographic ones, the ideographic one, and the
    // byte order mark.
    for (std::string_view space :
         {"\xC2\xA0", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
          "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
          "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\x8B", "\xE2\x80\xAF", "\xE2\x81\x9F",
          "\xE3\x80\x80", "\xEF\xBB\xBF"}) {
        if (name.find(space) != std::string::npos) return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               (c >= '0' && c <= '9') || kLoginPunctuation.find(c) != std::string_view::npos;
    });
}

// Throws InputError, before the database is opened, for a name no user can have: an empty one,
// one with control characters or malformed UTF-8 (which would forge lines wherever it is shown),
// and on a file one that is not like a login name (the user of a file is the login that runs
// kelplm). A server login may be any other name the server takes.
void RequireUserName(const std::string& name, bool server) {
    std::string why;
    if (name.empty()) {
        why = "a user needs a name";
    } else if (!IsValidUtf8(name)) {
        why = "a user name must be valid UTF-8";
    } else if (HasControlCharacters(name)) {
        why = "a user name cannot hold control characters";
    } else if (!server && !LoginLike(name)) {
        why =
            "a user of a database file is a login name: letters, digits and . _ - @, not "
            "beginning with -, without spaces";
    }
    if (!why.empty()) throw InputError("cannot add user \"" + Escaped(name) + "\": " + why);
}

int AddUser(const Options& options) {
    RequireUserName(options.addUser, IsServerDatabase(DatabaseName(options)));
    OpenDatabase(options, Access::Write, KelHost::kCheckTables);
    KelHost::UserInfo self;
    if (!KelHost::FindUser(KelHost::CurrentUser(), self) ||
        self.role != KelHost::kAdministratorRole) {
        const std::string user = KelHost::CurrentUser();
        KelHost::CloseSession();
        throw InputError("only an administrator adds users; " + Escaped(user) + " is " +
                         (self.role.empty() ? std::string("none") : "a " + Escaped(self.role)));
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
    const std::string name = Escaped(options.addUser);
    if (existed) {
        std::printf("%s is now %s (was %s)\n", name.c_str(), options.addRole.c_str(),
                    Escaped(known.role).c_str());
    } else {
        std::printf("added %s as %s\n", name.c_str(), options.addRole.c_str());
    }
    return kAllDone;
}

}  // namespace

int RunUsers(const Options& options) {
    if (options.addUserGiven) return AddUser(options);
    OpenDatabase(options, Access::Read, KelHost::kCheckTables);
    const std::vector<KelHost::UserInfo> users = KelHost::Users();
    const std::string self = KelHost::CurrentUser();
    KelHost::CloseSession();
    if (options.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const KelHost::UserInfo& user : users) {
            list.push_back({{"name", user.name}, {"role", user.role}});
        }
        std::fputs(JsonText({{"users", list}}).c_str(), stdout);
        return kAllDone;
    }
    for (const KelHost::UserInfo& user : users) {
        std::printf("%s  %s%s\n", Escaped(user.name).c_str(), Escaped(user.role).c_str(),
                    user.name == self ? "  (you)" : "");
    }
    return kAllDone;
}

}  // namespace kelplm
