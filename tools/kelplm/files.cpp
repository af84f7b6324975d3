// SPDX-License-Identifier: Apache-2.0
// The files kelplm writes: output files checked before anything is done and put in place whole,
// and a new database file moved to its name only while that name is free.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "Kelplm.h"
#include "PlanPage.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kelplm {

namespace fs = std::filesystem;

fs::path FsPath(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

const char* const kPlanHeader = "digraph deletion {\n  comment=\"kelplm deletion plan\";\n";

namespace {

// The most a part of a path holds on most file systems (bytes; UTF-16 units on Windows).
constexpr std::size_t kLongestPart = 255;

// `name` cut to at most `size` bytes, between two characters of UTF-8.
std::string CutTo(std::string name, std::size_t size) {
    if (name.size() <= size) return name;
    while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) --size;
    name.resize(size);
    return name;
}

// A name beside `target` that no other process picks: ".NAME.kelplm-PID-RANDOM.tmp", with NAME
// cut so that the name, and the engine's journal of a database made under it, fit.
fs::path TemporaryBeside(const fs::path& target) {
    std::random_device random;
    const std::string tag = std::to_string(
#ifdef _WIN32
                                GetCurrentProcessId()
#else
                                getpid()
#endif
                                    ) +
                            "-" + std::to_string(random() % 1000000);
    const std::string suffix = ".kelplm-" + tag + ".tmp";
    const std::size_t room = kLongestDatabaseName - 1 - suffix.size();
    return target.parent_path() / FsPath("." + CutTo(Utf8(target.filename()), room) + suffix);
}

// The file `path` names, or would name once made: the file itself with every link resolved when
// it exists, else its folder's canonical path with its own name. "" when its folder cannot be
// resolved.
fs::path Resolved(const fs::path& path) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(path, error))) {
        fs::path file = fs::canonical(path, error);
        if (!error) return file;
    }
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    fs::path resolved = fs::weakly_canonical(fs::absolute(folder, error), error);
    if (error) return {};
    return resolved / path.filename();
}

// Whether two names of one folder are the same file's: on Windows and macOS, whose file
// systems ignore case, case ignored.
bool SameName(const fs::path& a, const fs::path& b) {
#if defined(_WIN32) || defined(__APPLE__)
    const std::string left = Utf8(a), right = Utf8(b);
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
#else
    return a == b;
#endif
}

// Whether `a` and `b` name the same file, or would once made: the same file when both exist (a
// hard link too), else the same name in the same folder, every link and ".." resolved.
bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (fs::exists(a, error) && fs::exists(b, error) && fs::equivalent(a, b, error)) return true;
    const fs::path left = Resolved(a), right = Resolved(b);
    if (left.empty() || right.empty()) return false;
    return left.parent_path() == right.parent_path() && SameName(left.filename(), right.filename());
}

// The files of the database `database`, by the names its engine gives them: the file and its
// -wal, -shm and -journal files, beside the name given and, for a link, beside the file linked
// to (the engine names its journal after the file it opened).
// Each as (name, suffix).
std::vector<std::pair<std::string, std::string>> DatabaseFiles(const std::string& database) {
    std::vector<std::pair<std::string, std::string>> files;
    std::error_code error;
    const fs::path linked = fs::canonical(FsPath(database), error);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        files.emplace_back(database + suffix, suffix);
        if (!error) files.emplace_back(Utf8(linked) + suffix, suffix);
    }
    return files;
}

#ifdef _WIN32
// A Windows device: NUL, CON, CONOUT$, COM1, LPT1 and the others, in any case and folder, with or
// without an extension, or a name under \\.\. The file system calls them no file (and a file
// cannot be renamed onto one): they are written directly.
bool IsWindowsDevice(const fs::path& path) {
    const std::wstring text = path.wstring();
    if (text.rfind(L"\\\\.\\", 0) == 0) return true;
    std::wstring stem = path.filename().wstring();
    stem = stem.substr(0, stem.find(L'.'));
    while (!stem.empty() && (stem.back() == L' ' || stem.back() == L':')) stem.pop_back();
    for (wchar_t& c : stem) c = static_cast<wchar_t>(towupper(c));
    for (const wchar_t* device : {L"NUL", L"CON", L"PRN", L"AUX", L"CONIN$", L"CONOUT$"}) {
        if (stem == device) return true;
    }
    return stem.size() == 4 && (stem.rfind(L"COM", 0) == 0 || stem.rfind(L"LPT", 0) == 0) &&
           stem[3] >= L'1' && stem[3] <= L'9';
}
#endif

// Whether the file begins with the header of a plan kelplm wrote: a graph or a page.
bool BeginsWithPlanHeader(const fs::path& path) {
    for (const std::string header : {kPlanHeader, kPageHeader}) {
        std::ifstream in(path, std::ios::binary);
        std::string start(header.size(), '\0');
        in.read(start.data(), static_cast<std::streamsize>(start.size()));
        if (in.gcount() == static_cast<std::streamsize>(header.size()) && start == header) {
            return true;
        }
    }
    return false;
}

std::function<void(const char*, const fs::path&)>& SyncWatcher() {
    static std::function<void(const char*, const fs::path&)> watcher;
    return watcher;
}

}  // namespace

void WatchSyncs(std::function<void(const char* what, const fs::path& path)> watcher) {
    SyncWatcher() = std::move(watcher);
}

std::string SyncFile(const fs::path& path) {
#ifdef _WIN32
    // FlushFileBuffers takes a handle that may write.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::system_category().message(static_cast<int>(GetLastError()));
    }
    const bool flushed = FlushFileBuffers(file) != 0;
    const DWORD why = GetLastError();
    CloseHandle(file);
    if (!flushed) return std::system_category().message(static_cast<int>(why));
#else
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return std::strerror(errno);
    const bool synced = ::fsync(file) == 0;
    const int why = errno;
    ::close(file);
    if (!synced) return std::strerror(why);
#endif
    if (SyncWatcher()) SyncWatcher()("file", path);
    return {};
}

std::string SyncFolder(const fs::path& folder) {
#ifndef _WIN32
    const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) return std::strerror(errno);
    const bool synced = ::fsync(handle) == 0;
    const int why = errno;
    ::close(handle);
    if (!synced) return std::strerror(why);
#endif
    if (SyncWatcher()) SyncWatcher()("folder", folder);
    return {};
}

void CheckNameLength(const std::string& path, std::size_t longest) {
#ifdef _WIN32
    const char* const kUnits = " characters";
#else
    const char* const kUnits = " bytes";
#endif
    const fs::path whole = FsPath(path);
    const std::string shown = path.size() > 60 ? CutTo(path, 40) + "..." : path;
    for (auto at = whole.begin(); at != whole.end(); ++at) {
        // The file system's own measure: bytes, or UTF-16 units on Windows.
        const std::size_t size = at->native().size();
        const bool last = std::next(at) == whole.end();
        if (size > (last ? longest : kLongestPart)) {
            throw InputError("the name " + shown +
                             " is too long: " + (last ? "its file name" : "a folder's name") +
                             " has " + std::to_string(size) + kUnits + ", " +
                             (last ? "at most " + std::to_string(longest) +
                                         " are possible (the database's journal adds 8 to the 255 "
                                         "a file system holds)"
                                   : "a file system holds at most 255"));
        }
    }
}

void RemoveDatabaseFiles(const fs::path& path) {
    std::error_code error;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::remove(FsPath(Utf8(path) + suffix), error);
    }
}

OutputFile::OutputFile(const std::string& path, const std::string& database) : shown_(path) {
    if (path.empty()) throw InputError("an empty name names no output file");
    target_ = FsPath(path);
    if (!database.empty() && !IsServerDatabase(database)) {
        for (const auto& [file, suffix] : DatabaseFiles(database)) {
            if (SameFile(target_, FsPath(file))) {
                throw InputError("will not write " + path + ": it is the database" +
                                 (suffix.empty() ? std::string(" itself") : " file " + file));
            }
        }
    }
#ifdef _WIN32
    if (IsWindowsDevice(target_)) {
        // The console's buffer opens for reading and writing only.
        direct_ = _wfopen(target_.c_str(), L"wb");
        if (!direct_) direct_ = _wfopen(target_.c_str(), L"r+b");
        if (!direct_) throw InputError("cannot write " + path + ": " + std::strerror(errno));
        return;
    }
#endif
    std::error_code error;
    const fs::file_status status = fs::status(target_, error);
    if (fs::is_directory(status)) throw InputError("will not write " + path + ": a folder");
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        // A device or a pipe (/dev/stdout, say) is written as it is.
#ifdef _WIN32
        direct_ = _wfopen(target_.c_str(), L"wb");
#else
        direct_ = std::fopen(path.c_str(), "wb");
#endif
        if (!direct_) {
            throw InputError("cannot write " + path + ": " + std::strerror(errno));
        }
        return;
    }
    if (fs::exists(status)) {
        // A link to a plan is followed: the plan is replaced, the link stays.
        target_ = fs::canonical(target_, error);
        if (error) throw InputError("cannot write " + path + ": " + error.message());
        if (!BeginsWithPlanHeader(target_)) {
            throw InputError("will not write " + path +
                             ": it exists and is not a plan kelplm wrote (remove it, or choose "
                             "another name)");
        }
    }
    // Made now, so that a folder that is missing or cannot be written is found before anything
    // is deleted.
    temporary_ = TemporaryBeside(target_);
    std::ofstream made(temporary_, std::ios::binary);
    if (!made) {
        const int why = errno;
        temporary_.clear();
        const fs::path folder =
            target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
        throw InputError(
            "cannot write " + path + ": " +
            (fs::is_directory(folder, error) ? std::strerror(why) : "no folder " + Utf8(folder)));
    }
}

OutputFile::~OutputFile() {
    if (direct_) std::fclose(direct_);
    if (!temporary_.empty()) {
        std::error_code error;
        fs::remove(temporary_, error);
    }
}

std::string OutputFile::Commit(const std::string& text) {
    if (direct_) {
        const bool written = std::fwrite(text.data(), 1, text.size(), direct_) == text.size();
        const int why = errno;
        const bool closed = std::fclose(direct_) == 0;
        direct_ = nullptr;
        if (!written || !closed) {
            return "cannot write " + shown_ + ": " + std::strerror(written ? errno : why);
        }
        return {};
    }
    {
        std::ofstream out(temporary_, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) return "cannot write " + shown_ + ": " + std::strerror(errno);
    }
    if (const std::string failure = SyncFile(temporary_); !failure.empty()) {
        return "cannot write " + shown_ + ": " + failure;
    }
    std::error_code error;
    fs::rename(temporary_, target_, error);
    if (error) return "cannot write " + shown_ + ": " + error.message();
    temporary_.clear();
    const fs::path folder = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
    if (const std::string failure = SyncFolder(folder); !failure.empty()) {
        return "cannot write " + shown_ + ": " + failure;
    }
    return {};
}

fs::path NewDatabaseBeside(const fs::path& target) {
    return TemporaryBeside(target);
}

bool PlaceWithoutReplacing(const fs::path& made, const fs::path& target) {
#ifdef _WIN32
    // Without MOVEFILE_REPLACE_EXISTING a move fails when the name is taken.
    if (MoveFileExW(made.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD why = GetLastError();
    if (why == ERROR_FILE_EXISTS || why == ERROR_ALREADY_EXISTS) return false;
    throw std::system_error(static_cast<int>(why), std::system_category(),
                            "cannot make " + Utf8(target));
#else
    // A hard link is made only where no file is: of two processes one wins, the other learns
    // that the name is taken.
    if (::link(made.c_str(), target.c_str()) == 0) {
        std::error_code error;
        fs::remove(made, error);
        return true;
    }
    if (errno == EEXIST) return false;
    throw std::system_error(errno, std::generic_category(), "cannot make " + Utf8(target));
#endif
}

}  // namespace kelplm
