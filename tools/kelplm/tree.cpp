// SPDX-License-Identifier: Apache-2.0
// `kelplm tree [ROOT]`: the structure as an indented tree, walked without recursion so that deep
// structures print as well as shallow ones.

#include <cstdio>
#include <set>

#include "Kelplm.h"
#include "Text.h"

namespace kelplm {
namespace {

// One line of the tree: a reference (a root) or an instance with what it instantiates.
struct Line {
    int depth = 0;
    const KelHost::ObjectInfo* instance = nullptr;  // null for a root
    const KelHost::ObjectInfo* object = nullptr;    // null when the instantiated one is missing
    bool cycle = false;
    // What it aggregates was shown below an earlier use: shared references are expanded once,
    // so that the tree grows with the number of objects, not of paths (exponential in depth).
    bool asAbove = false;
    // The owner of the assembly the line is in; null for the first line of a tree, which shows
    // its owner always (the others only where it differs from the assembly's).
    const std::string* assemblyOwner = nullptr;
};

std::vector<Line> Lines(const Structure& structure,
                        const std::vector<const KelHost::ObjectInfo*>& starts) {
    std::vector<Line> lines;
    std::set<std::string> expanded;
    struct Frame {
        Line line;
        std::size_t next = 0;  // the next aggregated instance to show
    };
    for (const KelHost::ObjectInfo* start : starts) {
        std::vector<Frame> stack;
        std::set<std::string> path;
        auto push = [&](Line line) {
            if (line.object && path.count(line.object->plmId) != 0) line.cycle = true;
            if (line.object && !line.cycle && !structure.Aggregated(line.object->plmId).empty() &&
                !expanded.insert(line.object->plmId).second) {
                line.asAbove = true;
            }
            lines.push_back(line);
            if (line.object && !line.cycle && !line.asAbove) {
                path.insert(line.object->plmId);
                stack.push_back({line, 0});
            }
        };
        Line first;
        if (start->kind == KelHost::Kind::Instance || start->kind == KelHost::Kind::RepInstance) {
            first.instance = start;
            first.object = structure.Find(start->instanceOf);
        } else {
            first.object = start;
        }
        push(first);
        while (!stack.empty()) {
            Frame& top = stack.back();
            const auto& below = structure.Aggregated(top.line.object->plmId);
            if (top.next >= below.size()) {
                path.erase(top.line.object->plmId);
                stack.pop_back();
                continue;
            }
            Line line;
            line.depth = top.line.depth + 1;
            line.instance = below[top.next++];
            line.object = structure.Find(line.instance->instanceOf);
            line.assemblyOwner = &top.line.object->owner;
            push(line);
        }
    }
    return lines;
}

std::string Bracketed(const std::vector<std::string>& marks) {
    std::string text;
    for (const std::string& mark : marks) text += (text.empty() ? "" : ", ") + mark;
    return text.empty() ? text : " [" + text + "]";
}

// Whether a line names `owner`: on the first line of a tree, and where it is not the owner of
// the assembly the line is in.
bool Shows(const Line& line, const std::string& owner) {
    return !owner.empty() && (!line.assemblyOwner || *line.assemblyOwner != owner);
}

std::string Text(const Line& line, const std::string& user) {
    std::string text(static_cast<std::size_t>(2 * line.depth), ' ');
    if (line.instance) {
        std::vector<std::string> marks = Marks(*line.instance, user);
        if (Shows(line, line.instance->owner)) {
            marks.insert(marks.begin(), "owner " + Escaped(line.instance->owner));
        }
        text += Escaped(line.instance->name) + Bracketed(marks) + " -> ";
    }
    if (!line.object) return text + Escaped(line.instance->instanceOf) + " (missing)";
    std::vector<std::string> details{KindName(*line.object)};
    if (Shows(line, line.object->owner)) {
        details.push_back("owner " + Escaped(line.object->owner));
    }
    for (const std::string& mark : Marks(*line.object, user)) details.push_back(mark);
    text += Escaped(line.object->name) + " (";
    for (std::size_t i = 0; i < details.size(); ++i) text += (i ? ", " : "") + details[i];
    text += ")";
    if (line.cycle) text += " [cycle]";
    if (line.asAbove) text += " [as above]";
    return text;
}

}  // namespace

int RunTree(const Options& options) {
    OpenDatabase(options, Access::Read, KelHost::kCheckStructure);
    Structure structure;
    structure.Load();
    std::vector<const KelHost::ObjectInfo*> starts;
    if (options.root.empty()) {
        starts = structure.Roots();
    } else {
        starts.push_back(&structure.Resolve(options.root));
    }
    const std::vector<Line> lines = Lines(structure, starts);
    const std::string user = KelHost::CurrentUser();
    KelHost::CloseSession();

    if (options.json) {
        nlohmann::json nodes = nlohmann::json::array();
        for (const Line& line : lines) {
            nlohmann::json node = {{"depth", line.depth}};
            if (line.instance) node["instance"] = ToJson(*line.instance);
            node["object"] = line.object ? ToJson(*line.object) : nlohmann::json();
            if (line.cycle) node["cycle"] = true;
            if (line.asAbove) node["asAbove"] = true;
            nodes.push_back(node);
        }
        std::fputs(JsonText({{"user", user}, {"nodes", nodes}}).c_str(), stdout);
        return kAllDone;
    }
    for (const Line& line : lines) std::printf("%s\n", Text(line, user).c_str());
    return kAllDone;
}

}  // namespace kelplm
