// SPDX-License-Identifier: Apache-2.0
// `kelplm upgrade`: takes a product database of an earlier schema version to this one, in one
// transaction, or refuses saying why with the database unchanged.

#include <cstdio>

#include "Kelplm.h"

namespace kelplm {

int RunUpgrade(const Options& options) {
    const std::string path = DatabaseName(options);
    const bool server = IsServerDatabase(path);
    const std::string shown = server ? std::string("the PostgreSQL database") : path;
    RequireDatabaseFile(options);
    if (options.ownerRole == options.usersRole) {
        throw InputError("--owner-role and --users-role name two different roles");
    }
    if (options.rolesGiven && !server) {
        throw InputError("--owner-role and --users-role are for PostgreSQL databases");
    }
    if (server) KelHost::SetServerRoles(options.ownerRole, options.usersRole);
    int was = 0;
    try {
        was = KelHost::UpgradeDatabase(path);
    } catch (const std::exception& e) {
        throw InputError(e.what());
    }
    if (was == KelHost::kDatabaseSchemaVersion) {
        std::printf("%s is of schema version %d already: nothing to do\n", shown.c_str(), was);
    } else {
        std::printf("upgraded %s from schema version %d to %d\n", shown.c_str(), was,
                    KelHost::kDatabaseSchemaVersion);
    }
    return kAllDone;
}

}  // namespace kelplm
