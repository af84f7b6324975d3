// SPDX-License-Identifier: Apache-2.0
// Names that name no object: their near matches, looked up in an index of every display name
// and PLM id, and the one message that reports every bad name of a command; names read from a
// file.
//
// A command may be given thousands of names on a structure of hundreds of thousands of objects:
// comparing each unknown name with every name costs minutes. The index finds, for each name,
// every name one edit away (a character added, left out, replaced or two swapped: each such
// spelling is looked up), and compares the name with its neighbours in the sorted names and in
// the sorted reversed names (the names that begin or end as it does): a few hundred lookups and
// a few dozen comparisons a name, whatever the size of the structure.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <set>
#include <string_view>
#include <unordered_map>

#include "Kelplm.h"
#include "Text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace kelplm {
namespace {

namespace fs = std::filesystem;

// How many neighbours on each side of a name, in each sorted list, are compared with it.
constexpr std::ptrdiff_t kNeighbours = 16;
// The one-edit spellings of a name are looked up only while there are at most this many of them
// (the name's length times the characters the names use): a very long name, or names in many
// scripts, are left to the neighbours.
constexpr std::size_t kMostSpellings = 6000;
// A name longer than this gets no near matches: comparing it costs its length squared.
constexpr std::size_t kLongestCompared = 256;
// How many near matches a name is given.
constexpr std::size_t kNearShown = 3;

std::string Folded(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

// The edit distance of two folded names, capped at `limit` + 1.
std::size_t Distance(std::string_view a, std::string_view b, std::size_t limit) {
    const std::size_t lengths = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (lengths > limit) return limit + 1;
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        std::size_t best = row[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
            best = std::min(best, row[j]);
        }
        if (best > limit) return limit + 1;
    }
    return row[b.size()];
}

// The range of at most kNeighbours entries on each side of `at` in `list`.
template <class List>
std::pair<typename List::const_iterator, typename List::const_iterator> Around(
    const List& list, typename List::const_iterator at) {
    const auto before = std::min<std::ptrdiff_t>(kNeighbours, at - list.begin());
    const auto after = std::min<std::ptrdiff_t>(kNeighbours, list.end() - at);
    return {at - before, at + after};
}

// Every display name and PLM id, folded: by their text, sorted, and sorted reversed.
class NameIndex {
public:
    explicit NameIndex(const std::vector<KelHost::ObjectInfo>& objects) {
        std::set<unsigned char> characters;
        for (const KelHost::ObjectInfo& object : objects) {
            for (const std::string* name : {&object.name, &object.plmId}) {
                if (name->empty()) continue;
                std::string folded = Folded(*name);
                std::vector<const std::string*>& same = byFolded_[folded];
                if (std::none_of(same.begin(), same.end(),
                                 [&](const std::string* known) { return *known == *name; })) {
                    same.push_back(name);
                }
            }
        }
        bits_.assign(kBitWords, 0);
        for (const auto& [folded, names] : byFolded_) {
            const std::size_t bit = std::hash<std::string>{}(folded) % (kBitWords * 64);
            bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
            for (unsigned char c : folded) characters.insert(c);
            sorted_.push_back(&folded);
            reversed_.emplace_back(folded.rbegin(), folded.rend());
        }
        alphabet_.assign(characters.begin(), characters.end());
        std::sort(sorted_.begin(), sorted_.end(),
                  [](const std::string* a, const std::string* b) { return *a < *b; });
        std::sort(reversed_.begin(), reversed_.end());
    }

    // The names nearest to `name`, nearest first (then in order), at most kNearShown.
    std::vector<std::string> Near(const std::string& name) const {
        if (name.size() > kLongestCompared) return {};
        const std::string folded = Folded(name);
        const std::size_t limit = std::max<std::size_t>(1, name.size() / 3);
        std::vector<std::pair<std::size_t, std::string_view>> found;  // distance, folded
        std::set<std::string_view> seen;
        auto consider = [&](std::string_view candidate) {
            if (!seen.insert(candidate).second) return;
            const std::size_t distance = Distance(folded, candidate, limit);
            if (distance <= limit) found.emplace_back(distance, candidate);
        };
        auto probe = [&](const std::string& spelling) {
            if (!MayHave(spelling)) return;
            auto at = byFolded_.find(spelling);
            if (at != byFolded_.end()) consider(at->first);
        };
        if (folded.size() * alphabet_.size() <= kMostSpellings) {
            OneEditAway(folded, probe);
        }
        const auto forward =
            std::lower_bound(sorted_.begin(), sorted_.end(), folded,
                             [](const std::string* a, const std::string& b) { return *a < b; });
        for (auto [at, end] = Around(sorted_, forward); at != end; ++at) consider(**at);
        const std::string backwards(folded.rbegin(), folded.rend());
        const auto backward = std::lower_bound(reversed_.begin(), reversed_.end(), backwards);
        for (auto [at, end] = Around(reversed_, backward); at != end; ++at) {
            consider(byFolded_.find(std::string(at->rbegin(), at->rend()))->first);
        }

        std::sort(found.begin(), found.end());
        std::vector<std::string> near;
        for (const auto& [distance, candidate] : found) {
            for (const std::string* original : byFolded_.find(std::string(candidate))->second) {
                if (near.size() < kNearShown) near.push_back(*original);
            }
        }
        return near;
    }

private:
    // A bit for each name's hash: most spellings are no name, and this tells so from a megabyte
    // that stays in the cache, not from the map.
    static constexpr std::size_t kBitWords = (std::size_t{1} << 23) / 64;
    bool MayHave(const std::string& spelling) const {
        const std::size_t bit = std::hash<std::string>{}(spelling) % (kBitWords * 64);
        return (bits_[bit / 64] >> (bit % 64)) & 1;
    }

    // Calls `probe` with every spelling one edit from `folded` in the names' characters.
    template <class Probe>
    void OneEditAway(const std::string& folded, Probe&& probe) const {
        std::string spelling = folded;
        probe(spelling);  // a name that differs in case only
        for (std::size_t i = 0; i < folded.size(); ++i) {
            spelling = folded;
            spelling.erase(i, 1);
            probe(spelling);
            spelling = folded;
            for (char c : alphabet_) {
                spelling[i] = c;
                probe(spelling);
            }
            if (i + 1 < folded.size()) {
                spelling = folded;
                std::swap(spelling[i], spelling[i + 1]);
                probe(spelling);
            }
        }
        for (std::size_t i = 0; i <= folded.size(); ++i) {
            spelling = folded;
            spelling.insert(i, 1, ' ');
            for (char c : alphabet_) {
                spelling[i] = c;
                probe(spelling);
            }
        }
    }

    std::unordered_map<std::string, std::vector<const std::string*>> byFolded_;
    std::vector<const std::string*> sorted_;
    std::vector<std::string> reversed_;
    std::string alphabet_;
    std::vector<std::uint64_t> bits_;
};

// `parts` joined by "; ", past kNamesShown the first of them and how many more.
std::string Summarised(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size() && i < kNamesShown; ++i) {
        text += (i ? "; " : "") + parts[i];
    }
    if (parts.size() > kNamesShown) {
        text += "; ... and " + Grouped(parts.size() - kNamesShown) + " more (" +
                Grouped(parts.size()) + " in all; --json lists them all)";
    }
    return text;
}

std::string Message(const std::vector<std::string>& invalid,
                    const std::vector<UnknownName>& unknown) {
    std::vector<std::string> parts;
    for (const UnknownName& name : unknown) {
        std::string suggested;
        for (std::size_t i = 0; i < name.nearMatches.size(); ++i) {
            suggested += (i ? ", " : "") + Escaped(name.nearMatches[i]);
        }
        parts.push_back("no object \"" + Escaped(name.name) + "\"" +
                        (suggested.empty() ? "" : " (did you mean " + suggested + "?)"));
    }
    std::string message = Summarised(invalid);
    if (!unknown.empty()) {
        message += (message.empty() ? "" : "; ") + Summarised(parts) +
                   (unknown.size() == 1 ? ": neither a display name nor a PLM id"
                                        : ": neither display names nor PLM ids");
    }
    return message;
}

// Whether a line holds no name: empty, or spaces and tabs only.
bool Blank(const std::string& line) {
    return line.find_first_not_of(" \t") == std::string::npos;
}

}  // namespace

void ReadNames(Options& options) {
    if (options.from.empty()) return;
    const bool input = options.from == "-";
    const std::string shown = input ? std::string("standard input") : options.from;
    std::ifstream file;
    if (!input) {
        std::error_code error;
        if (fs::is_directory(FsPath(options.from), error)) {
            throw InputError("cannot read " + options.from + ": a folder");
        }
        file.open(FsPath(options.from), std::ios::binary);
        if (!file) throw InputError("cannot read " + options.from + ": " + std::strerror(errno));
    }
#ifdef _WIN32
    if (input) _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::istream& in = input ? std::cin : file;
    std::vector<std::string> read;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!Blank(line)) read.push_back(line);
    }
    if (in.bad()) throw InputError("cannot read " + shown + ": " + std::strerror(errno));
    if (read.empty()) throw InputError(shown + " holds no name (one name a line)");
    std::string summary;
    for (std::size_t i = 0; i < read.size() && i < kNamesShown; ++i) {
        summary += (i ? ", " : "") + read[i];
    }
    if (read.size() > kNamesShown)
        summary += " ... and " + Grouped(read.size() - kNamesShown) + " more";
    options.request += " (" + Grouped(read.size()) + (read.size() == 1 ? " name" : " names") +
                       " read from " + shown + ": " + summary + ")";
    options.names.insert(options.names.end(), std::make_move_iterator(read.begin()),
                         std::make_move_iterator(read.end()));
}

BadNames::BadNames(std::vector<std::string> invalidNames, std::vector<UnknownName> unknownNames)
    : InputError(Message(invalidNames, unknownNames)),
      invalid(std::move(invalidNames)),
      unknown(std::move(unknownNames)) {}

std::vector<UnknownName> Structure::NearMatches(const std::vector<std::string>& names) const {
    const NameIndex index(*objects_);
    std::vector<UnknownName> unknown;
    for (const std::string& name : names) {
        const std::string bare = name.rfind("id:", 0) == 0     ? name.substr(3)
                                 : name.rfind("name:", 0) == 0 ? name.substr(5)
                                                               : name;
        unknown.push_back({name, index.Near(bare)});
    }
    return unknown;
}

std::string Structure::Unknown(const std::vector<std::string>& names) const {
    return Message({}, NearMatches(names));
}

}  // namespace kelplm
