// SPDX-License-Identifier: Apache-2.0
// `kelplm init`: the sample machine, and generated structures of a given size.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>

#include "Kelplm.h"
#include "Text.h"

namespace kelplm {
namespace {

// A small press: sub-assemblies, parts and their representations; a part locked by another user
// (bob), a released part, a reusable standard part used in three assemblies (with a mandatory
// representation), and a logical and a functional object beside the product.
void BuildMachine() {
    KelHost::ProductBuilder()
        .Reference("Press")
        .Reference("Frame")
        .Reference("Drive")
        .Reference("Control")
        .Reference("Beam")
        .Reference("Motor")
        .Reference("Gearbox")
        .Reference("Panel")
        .Reference("Bolt-M8")
        .RepReference("Beam-Shape")
        .RepReference("Motor-Shape")
        .RepReference("Panel-Shape")
        .RepReference("Bolt-M8-Shape")
        .Reference("Press-Logic", "RFLQORLogicalReference")
        .Reference("Press-Function", "RFLPLMFunctionalReference")
        .Instance("Press", "Frame")
        .Instance("Press", "Drive")
        .Instance("Press", "Control")
        .Instance("Frame", "Beam")
        .Instance("Frame", "Beam")
        .Instance("Frame", "Bolt-M8")
        .Instance("Drive", "Motor")
        .Instance("Drive", "Gearbox")
        .Instance("Drive", "Bolt-M8")
        .Instance("Control", "Panel")
        .Instance("Control", "Bolt-M8")
        .RepInstance("Beam", "Beam-Shape")
        .RepInstance("Motor", "Motor-Shape")
        .RepInstance("Panel", "Panel-Shape")
        .RepInstance("Bolt-M8", "Bolt-M8-Shape")
        .LockedBy("Motor", "bob")
        .Released("Gearbox")
        .Reusable("Bolt-M8")
        .Mandatory("Bolt-M8-Shape")
        .OwnedBy("Beam", "alice")
        .OwnedBy("Beam-Shape", "alice")
        .OwnedBy("Beam-Shape.1", "alice")
        .OwnedBy("Beam.1", "alice")
        .OwnedBy("Beam.2", "alice")
        .OwnedBy("Panel", "carol")
        .OwnedBy("Panel-Shape", "carol")
        .OwnedBy("Panel-Shape.1", "carol")
        .OwnedBy("Panel.1", "carol")
        .OwnedBy("Motor", "bob");
}

// A small deterministic generator (the same structure for the same seed on every system).
class Random {
public:
    explicit Random(unsigned seed) : state_(seed * 2654435761u + 1) {}
    unsigned Below(unsigned n) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<unsigned>(state_ % n);
    }

private:
    std::uint64_t state_;
};

// About `size` objects: assemblies of 2 to 6 children, breadth first, down to depth 12; leaves
// are parts with a representation; one part in 20 is locked by bob, one in 20 released; a few
// standard parts are reused all over.
void BuildGenerated(int size, unsigned seed) {
    Random random(seed);
    Progress progress("building", static_cast<std::size_t>(size));
    std::size_t count = 0;
    auto add = [&](KelHost::ObjectInfo object) {
        const std::string id = KelHost::AddObject(object);
        progress.Update(++count);
        return id;
    };
    auto reference = [&](const std::string& name, KelHost::Kind kind) {
        KelHost::ObjectInfo object;
        object.kind = kind;
        object.name = name;
        return add(object);
    };
    auto instance = [&](const std::string& parent, const std::string& child,
                        const std::string& name, KelHost::Kind kind) {
        KelHost::ObjectInfo object;
        object.kind = kind;
        object.parent = parent;
        object.instanceOf = child;
        object.name = name;
        return add(object);
    };

    std::vector<std::pair<std::string, std::string>> standard;  // id, name
    for (int i = 1; i <= 3; ++i) {
        const std::string name = "Std-" + std::to_string(i);
        KelHost::ObjectInfo object;
        object.name = name;
        object.reusable = true;
        standard.emplace_back(add(object), name);
    }
    std::vector<int> standardUses(standard.size(), 0);

    struct Pending {
        std::string id;
        std::string name;
        int depth;
    };
    const std::string plant = reference("Plant", KelHost::Kind::Reference);
    std::deque<Pending> pending{{plant, "Plant", 0}};
    int number = 0;
    while (static_cast<int>(count) < size) {
        if (pending.empty()) {
            // Every branch ended in parts before the size was reached: the plant gets another
            // assembly, so that any size asked for is made.
            const std::string name = "Asm-" + std::to_string(++number);
            const std::string id = reference(name, KelHost::Kind::Reference);
            instance(plant, id, name + ".1", KelHost::Kind::Instance);
            pending.push_back({id, name, 1});
            continue;
        }
        const Pending assembly = pending.front();
        pending.pop_front();
        const unsigned children = 2 + random.Below(5);
        for (unsigned c = 0; c < children && static_cast<int>(count) < size; ++c) {
            if (random.Below(10) == 0) {
                const unsigned s = random.Below(static_cast<unsigned>(standard.size()));
                instance(assembly.id, standard[s].first,
                         standard[s].second + "." + std::to_string(++standardUses[s]),
                         KelHost::Kind::Instance);
                continue;
            }
            const bool leaf = assembly.depth >= 11 || random.Below(3) == 0;
            const std::string name = (leaf ? "Part-" : "Asm-") + std::to_string(++number);
            const std::string id = reference(name, KelHost::Kind::Reference);
            instance(assembly.id, id, name + ".1", KelHost::Kind::Instance);
            if (leaf) {
                const std::string shape = reference(name + "-Shape", KelHost::Kind::RepReference);
                instance(id, shape, name + "-Shape.1", KelHost::Kind::RepInstance);
                if (random.Below(20) == 0) KelHost::SetLock(id, "bob");
                if (random.Below(20) == 0) KelHost::SetMaturity(id, "RELEASED");
            } else {
                pending.push_back({id, name, assembly.depth + 1});
            }
        }
    }
    progress.Update(static_cast<std::size_t>(size));
}

}  // namespace

void BuildSample(const std::string& sample, int size, unsigned seed,
                 const std::string& administrator) {
    if (size <= 0 && sample != "machine") throw InputError("no sample \"" + sample + "\"");
    // What is made without an owner of its own belongs to the one who makes it.
    KelHost::SetCurrentUser(administrator);
    // One transaction for the whole structure: one a row would wait for the disk each time.
    KelHost::FixtureBatch batch;
    for (const char* designer : {"alice", "bob", "carol"}) {
        if (administrator != designer) KelHost::AddUser(designer, "designer");
    }
    KelHost::AddUser(administrator, KelHost::kAdministratorRole);
    if (size > 0) {
        BuildGenerated(size, seed);
    } else {
        BuildMachine();
    }
    batch.Commit();
}

namespace {

// Removes a database file that is being made unless it was put in place.
class Scratch {
public:
    explicit Scratch(std::filesystem::path path) : path_(std::move(path)) {}
    ~Scratch() {
        if (KelHost::SessionOpen()) KelHost::CloseSession();
        if (!path_.empty()) RemoveDatabaseFiles(path_);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    void Placed() { path_.clear(); }

private:
    std::filesystem::path path_;
};

// The database that init --force replaces, held by this process alone from before the new one is
// made until it takes the old one's place: no deletion is committed to the old file meanwhile
// (its undo would be lost with it), and of two inits one holds it, the other is refused.
class HeldDatabase {
public:
    explicit HeldDatabase(const std::string& path) {
        try {
            KelHost::HoldDatabaseFile(path);
        } catch (const std::exception& e) {
            throw InputError(e.what());
        }
    }
    ~HeldDatabase() { KelHost::ReleaseDatabaseFile(); }
    HeldDatabase(const HeldDatabase&) = delete;
    HeldDatabase& operator=(const HeldDatabase&) = delete;
};

// Whether the file `path` is a product database: it opens as one, read-only, or is one of
// another schema version (which init --force replaces as well).
bool IsProductDatabase(const std::string& path, const std::filesystem::file_status& status) {
    if (!std::filesystem::is_regular_file(status)) return false;
    try {
        KelHost::OpenSession(path, KelHost::OpenMode::ReadOnly);
    } catch (const std::exception& e) {
        return std::string(e.what()).find("a product database of schema version") !=
               std::string::npos;
    }
    KelHost::CloseSession();
    return true;
}

}  // namespace

int RunInit(const Options& options) {
    namespace fs = std::filesystem;
    const std::string path = DatabaseName(options);
    std::size_t objects = 0;
    if (options.ownerRole == options.usersRole) {
        throw InputError("--owner-role and --users-role name two different roles");
    }
    if (options.printSetup) {
        std::printf("%s", KelHost::ServerSetupScript(options.ownerRole, options.usersRole,
                                                     options.user)
                              .c_str());
        return kAllDone;
    }
    if (options.rolesGiven && !IsServerDatabase(path)) {
        throw InputError("--owner-role and --users-role are for PostgreSQL databases");
    }
    if (IsServerDatabase(path)) {
        KelHost::SetServerRoles(options.ownerRole, options.usersRole);
        // Only an empty database gets the product schema; nothing on a server is replaced. The
        // schema and the sample go in in one transaction, so that a killed init leaves the
        // database empty; the login that makes it is its administrator.
        if (options.force) throw InputError("--force replaces files only, not server databases");
        try {
            KelHost::OpenNewSession(path, [&] {
                const std::string login = KelHost::SessionLogin();
                if (!options.user.empty() && options.user != login) {
                    throw InputError("--user " + options.user + ": the login " + login +
                                     " makes the database and becomes its administrator");
                }
                BuildSample(options.sample, options.size, options.seed, login);
            });
        } catch (const InputError&) {
            throw;
        } catch (const std::exception& e) {
            throw InputError(e.what());
        }
        objects = KelHost::AllObjects().size();
        KelHost::CloseSession();
    } else {
        const fs::path target = FsPath(path);
        std::error_code error;
        const fs::file_status status = fs::symlink_status(target, error);
        const bool exists = fs::exists(status);
        if (exists && !options.force) {
            // --force is advised only where it would replace the file.
            if (!IsProductDatabase(path, status)) {
                throw InputError(path +
                                 " exists and is no product database: init replaces only a "
                                 "product database (remove it, or choose another name)");
            }
            throw InputError(path + " exists; kelplm init --force replaces it");
        }
        if (exists && !fs::is_regular_file(status)) throw InputError(path + " is not a file");
        if (!exists && fs::exists(FsPath(path + "-wal"), error)) {
            // SQLite would take that log for the new file's own.
            throw InputError(path + "-wal is left from an earlier database; remove it first");
        }
        // Made whole under a name of its own beside the target, then put in place: a database
        // half made, or made by two processes at once, never has the name.
        const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        if (!fs::is_directory(folder, error)) {
            throw InputError("cannot make " + path + ": no folder " + Utf8(folder));
        }
        std::optional<HeldDatabase> held;
        if (exists) held.emplace(path);
        Scratch scratch(NewDatabaseBeside(target));
        try {
            KelHost::OpenSession(Utf8(scratch.Path()), KelHost::OpenMode::NewOnly);
        } catch (const std::exception& e) {
            // The reason names the temporary file: the user knows the file by its own name.
            std::string reason = e.what();
            const std::string temporary = Utf8(scratch.Path());
            for (std::size_t at = reason.find(temporary); at != std::string::npos;
                 at = reason.find(temporary, at + path.size())) {
                reason.replace(at, temporary.size(), path);
            }
            throw InputError(reason);
        }
        BuildSample(options.sample, options.size, options.seed, UserName(options));
        objects = KelHost::AllObjects().size();
        KelHost::CloseSession();
        // Whole on the disk before it takes the name: a power cut leaves the old file or this.
        if (const std::string failure = SyncFile(scratch.Path()); !failure.empty()) {
            throw InputError("cannot make " + path + ": " + failure);
        }
        if (exists) {
            // Only a product database that no other process has open is replaced.
            try {
                KelHost::ReplaceDatabaseFile(path, Utf8(scratch.Path()));
            } catch (const std::exception& e) {
                throw InputError(e.what());
            }
        } else if (!PlaceWithoutReplacing(scratch.Path(), target)) {
            throw InputError(path +
                             " exists (made meanwhile by another process); kelplm init "
                             "--force replaces it");
        }
        scratch.Placed();
        if (const std::string failure = SyncFolder(folder); !failure.empty()) {
            NoteOutputFailure("cannot make the new name of " + path + " durable: " + failure);
        }
    }
    // A server database is named without its URI, which may hold a password.
    const std::string made = IsServerDatabase(path) ? "the PostgreSQL product database" : path;
    NoteDone("made " + made);
    if (options.size > 0) {
        std::printf("made %s: a generated structure of %s objects (seed %u)\n",
                    Escaped(made).c_str(), Grouped(objects).c_str(), options.seed);
    } else {
        std::printf("made %s: the sample %s, %s objects\n", Escaped(made).c_str(),
                    options.sample.c_str(), Grouped(objects).c_str());
    }
    return kAllDone;
}

}  // namespace kelplm
