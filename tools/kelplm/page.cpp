// SPDX-License-Identifier: Apache-2.0
// The deletion plan as one HTML page. The page is self-contained (no network, no external
// script, style sheet, font or image) and shows its data with its own script only: the plan
// goes in as JSON inside a script element of type application/json, with every character that
// could end that element escaped, and the script puts each text into the page as text, never as
// markup. A Content-Security-Policy lets nothing run but the page's own script and style.

#include "PlanPage.h"

#include "DeletePlan.h"
#include "Text.h"

#include <ctime>
#include <deque>
#include <random>
#include <set>
#include <unordered_set>

namespace kelplm {

// Turns a worked-out plan into one HTML document that a browser reads without the tool. WritePage
// takes its rows from Shown, which adds the assemblies around the planned objects, and their
// missing notes from Keepers. It packs them with the facts of the run into one JSON value and
// writes that between the fixed markup and the fixed script. From there the browser does the work:
// the script reads the JSON back and builds the counts, the tree and the list. The JSON layout is
// thus a contract between WritePage and kScript, and the element ids are one between kBody and
// kScript. UtcNow, CommandLine and OutcomeWords put the time, the command and the result into
// words.
const char* const kPageHeader = "<!DOCTYPE html>\n<!-- kelplm deletion plan -->\n";

namespace {

// The style and the script of every page; the nonce of the page's policy is their only key.
constexpr const char* kStyle = R"css(
:root { color-scheme: light; --go: #1b6e2a; --block: #a01818; --logic: #6b2a8c; --kept: #8a5a00;
  --muted: #5a5a5a; }
body { font: 15px/1.45 system-ui, sans-serif; margin: 0 auto; max-width: 78rem; padding: 1rem 1.5rem;
  color: #111; background: #fff; }
h1 { font-size: 1.5rem; margin: 0 0 .5rem; }
h2 { font-size: 1.15rem; margin: 1.2rem 0 .4rem; }
dl.facts { display: grid; grid-template-columns: max-content 1fr; gap: .15rem 1rem; margin: 0; }
dl.facts dt { font-weight: 600; }
dl.facts dd { margin: 0; overflow-wrap: anywhere; }
.counts { display: flex; flex-wrap: wrap; gap: .5rem; padding: 0; list-style: none; }
.counts li { border: 1px solid #ccc; border-radius: 6px; padding: .3rem .7rem; }
.counts b { font-size: 1.2rem; margin-right: .3rem; }
nav.controls { display: flex; flex-wrap: wrap; gap: .6rem; align-items: center; margin: .8rem 0;
  position: sticky; top: 0; background: #fff; padding: .4rem 0; border-bottom: 1px solid #ddd; }
nav.controls input[type=search] { min-width: 18rem; font: inherit; padding: .2rem .4rem; }
nav.controls select, nav.controls button, .more { font: inherit; }
:focus-visible { outline: 3px solid #1a5fb4; outline-offset: 1px; }
.badge { display: inline-block; min-width: 1.4em; font-weight: 600; white-space: nowrap; }
.s-asked, .s-goes { color: var(--go); }
.s-blocked { color: var(--block); }
.s-logic { color: var(--logic); }
.s-kept, .s-aon, .s-stays { color: var(--kept); }
.s-none { color: var(--muted); }
.meta, .note { color: var(--muted); }
.name { font-weight: 600; }
ul.tree, ul.tree ul { list-style: none; padding-left: 1.3rem; margin: 0; }
ul.tree { padding-left: 0; }
ul.tree summary { cursor: pointer; }
ul.tree li.leaf { padding-left: 1.05rem; }
.why { display: block; margin: .1rem 0 .3rem 1.2rem; }
.why > span { display: block; }
.why > span::before { content: "\2192  "; }
table.list { border-collapse: collapse; width: 100%; }
table.list th, table.list td { text-align: left; padding: .2rem .5rem; border-bottom: 1px solid #e4e4e4;
  vertical-align: top; overflow-wrap: anywhere; }
table.list th { position: sticky; top: 3rem; background: #f4f4f4; }
.hidden { display: none; }
@media print { nav.controls, .more { display: none; } body { max-width: none; }
  table.list th { position: static; } }
)css";

constexpr const char* kScript = R"js(
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('plan-data').textContent);
  var page = data.page;
  // Each object: [id, name, kind, owner, lockedBy, maturity, parent, instanceOf, state, note,
  // reasons, usedBy].
  var objects = data.objects;
  var byId = new Map(), children = new Map(), firstUse = new Map();
  var STATES = {
    asked: ['\u2713', page.ran ? 'deleted' : 'goes', 'asked for'],
    goes: ['\u2713', page.ran ? 'deleted' : 'goes', ''],
    blocked: ['\u2717', page.ran ? 'refused' : 'blocked', ''],
    logic: ['\u2298', 'refused by the business logic', ''],
    kept: ['\u25c7', 'kept with a blocked object', ''],
    aon: ['=', 'stays: all or nothing', ''],
    stays: ['\u2022', 'stays', '']
  };
  var ORDER = ['asked', 'goes', 'blocked', 'logic', 'kept', 'aon', 'stays'];
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }
  function isInstance(o) { return o[6] !== ''; }
  objects.forEach(function (o) { byId.set(o[0], o); });
  objects.forEach(function (o) {
    if (isInstance(o) && byId.has(o[6])) {
      if (!children.has(o[6])) children.set(o[6], []);
      children.get(o[6]).push(o);
    }
    if (o[7] && !firstUse.has(o[7])) firstUse.set(o[7], o[0]);
  });

  function badge(o) {
    var s = STATES[o[8]];
    var b = el('span', 'badge ' + (s ? 's-' + o[8] : 's-none'));
    b.textContent = s ? s[0] + ' ' + s[1] + (s[2] ? ' (' + s[2] + ')' : '') : '\u00b7 not in the plan';
    return b;
  }
  function meta(o) {
    var parts = [o[2], o[0]];
    if (o[3]) parts.push('owner ' + o[3]);
    if (o[4]) parts.push('locked by ' + o[4]);
    if (o[5] && o[5] !== 'IN_WORK') parts.push(o[5]);
    return '(' + parts.join(', ') + ')';
  }
  // One object: its state (when it is part of the plan), name, kind, PLM id, owner, lock,
  // maturity and the plan's note.
  function part(span, o) {
    if (o[8]) {
      span.appendChild(badge(o));
      span.appendChild(document.createTextNode(' '));
    }
    span.appendChild(el('span', o[8] ? 'name' : 'name s-none', o[1] || o[0]));
    span.appendChild(document.createTextNode(' '));
    span.appendChild(el('span', 'meta', meta(o)));
    if (o[9]) {
      span.appendChild(document.createTextNode(' '));
      span.appendChild(el('span', 'note', o[9]));
    }
  }
  // An instance is shown with the object it instantiates.
  function line(o, target) {
    var span = el('span', 'line');
    part(span, o);
    if (target) {
      span.appendChild(document.createTextNode(' \u2192 '));
      part(span, target);
    }
    return span;
  }
  // The reasons and uses of blocked objects, a line each; null when there are none. Lines, not
  // a list, so that they show in a node's summary also while the node is closed.
  function why(list) {
    var box = null;
    var several = list.filter(function (o) { return o[10].length || o[11].length; }).length > 1;
    list.forEach(function (o) {
      var prefix = several ? (o[1] || o[0]) + ': ' : '';
      o[10].concat(o[11].map(function (u) { return 'used by ' + u; })).forEach(function (text) {
        if (!box) box = el('span', 'why');
        box.appendChild(el('span', '', prefix + text));
      });
    });
    return box;
  }

  // The tree: a reference shows the instances it aggregates; an instance shows what the object
  // it instantiates aggregates, below that object's first use only. Children are made when their
  // node is first opened, so that a large structure costs only what is shown.
  function below(o) {
    if (!isInstance(o)) return children.get(o[0]) || [];
    var target = byId.get(o[7]);
    if (!target || firstUse.get(o[7]) !== o[0]) return [];
    return children.get(target[0]) || [];
  }
  function node(o, depth) {
    var li = el('li');
    var target = isInstance(o) ? byId.get(o[7]) : null;
    var kids = below(o);
    var shared = target && firstUse.get(o[7]) !== o[0] && (children.get(target[0]) || []).length;
    var label = line(o, target);
    if (shared) label.appendChild(el('span', 'note', ' [as above]'));
    var reasons = why(target && firstUse.get(o[7]) === o[0] ? [o, target] : [o]);
    if (!kids.length) {
      li.className = 'leaf';
      li.appendChild(label);
      if (reasons) li.appendChild(reasons);
      return li;
    }
    var details = el('details');
    var summary = el('summary');
    summary.appendChild(label);
    summary.appendChild(el('span', 'meta', ' \u2014 ' + kids.length + ' below'));
    if (reasons) summary.appendChild(reasons);
    details.appendChild(summary);
    var made = false;
    function make() {
      if (made) return;
      made = true;
      var ul = el('ul');
      kids.forEach(function (k) { ul.appendChild(node(k, depth + 1)); });
      details.appendChild(ul);
    }
    details.addEventListener('toggle', function () { if (details.open) make(); });
    // Small subtrees near the top start open; large ones start collapsed.
    if (depth < 3 && kids.length <= 25) { details.open = true; make(); }
    li.appendChild(details);
    return li;
  }

  function facts() {
    var dl = document.getElementById('facts');
    function add(term, value) {
      dl.appendChild(el('dt', '', term));
      dl.appendChild(el('dd', '', value));
    }
    add('Command', page.command);
    add('Database', page.database);
    add('User', page.user);
    add('Time', page.at);
    add('Outcome', page.outcome + ' (exit status ' + page.status + ')');
    page.journal.forEach(function (id) {
      add('Journal', 'deletion ' + id + ' (kelplm undo ' + id + ' gives it back)');
    });
    document.getElementById('title').textContent =
      page.ran ? 'Deletion report' : 'Deletion plan';
    var messages = document.getElementById('messages');
    if (page.messages.length) {
      messages.appendChild(el('h2', '', 'The business logic said'));
      var ul = el('ul');
      page.messages.forEach(function (m) { ul.appendChild(el('li', '', m)); });
      messages.appendChild(ul);
    }
  }
  var counted = {};
  function counts() {
    ORDER.forEach(function (s) { counted[s] = 0; });
    objects.forEach(function (o) { if (counted[o[8]] !== undefined) counted[o[8]]++; });
    var goes = counted.asked + counted.goes;
    var ul = document.getElementById('counts');
    function add(n, text, cls, key) {
      var li = el('li', cls);
      li.dataset.count = key;
      li.appendChild(el('b', '', n.toLocaleString('en-US')));
      li.appendChild(document.createTextNode(text));
      ul.appendChild(li);
    }
    add(goes, (page.ran ? ' \u2713 deleted' : ' \u2713 go') + ' (' + counted.asked + ' asked for)',
        's-goes', 'goes');
    add(counted.blocked, ' \u2717 ' + (page.ran ? 'refused' : 'blocked'), 's-blocked', 'blocked');
    add(counted.logic, ' \u2298 refused by the business logic', 's-logic', 'logic');
    add(counted.kept, ' \u25c7 kept with a blocked object', 's-kept', 'kept');
    add(counted.aon, ' = kept: all or nothing', 's-aon', 'aon');
    add(counted.stays, ' \u2022 stay for another reason', 's-stays', 'stays');
  }

  // The list: every object of the plan, filtered by the search and the state, shown a page at a
  // time.
  var planned = objects.filter(function (o) { return o[8] !== ''; });
  var rank = new Map();
  page.requested.forEach(function (id, i) { rank.set(id, i); });
  planned.sort(function (a, b) {
    var ra = rank.has(a[0]) ? rank.get(a[0]) : Infinity, rb = rank.has(b[0]) ? rank.get(b[0]) : Infinity;
    return ra === rb ? 0 : ra < rb ? -1 : 1;
  });
  var search = document.getElementById('search'), state = document.getElementById('state');
  var tbody = document.getElementById('rows'), more = document.getElementById('more');
  var status = document.getElementById('matches');
  var matches = [], shown = 0, PAGE = 300;
  function row(o) {
    var tr = el('tr');
    tr.dataset.id = o[0];
    var c = el('td');
    c.appendChild(badge(o));
    tr.appendChild(c);
    tr.appendChild(el('td', 'name', o[1]));
    tr.appendChild(el('td', '', o[2]));
    tr.appendChild(el('td', 'plmid', o[0]));
    tr.appendChild(el('td', '', o[3]));
    var w = el('td', 'note', o[9]);
    var reasons = why([o]);
    if (reasons) w.appendChild(reasons);
    tr.appendChild(w);
    return tr;
  }
  function showMore() {
    var end = Math.min(matches.length, shown + PAGE);
    var fragment = document.createDocumentFragment();
    for (; shown < end; shown++) fragment.appendChild(row(matches[shown]));
    tbody.appendChild(fragment);
    more.classList.toggle('hidden', shown >= matches.length);
    more.textContent = 'Show ' + Math.min(PAGE, matches.length - shown) + ' more of ' +
      (matches.length - shown).toLocaleString('en-US');
  }
  function filter() {
    var q = search.value.trim().toLowerCase(), s = state.value;
    matches = planned.filter(function (o) {
      if (s && (s === 'goes' ? o[8] !== 'asked' && o[8] !== 'goes' : o[8] !== s)) return false;
      return !q || o[1].toLowerCase().indexOf(q) >= 0 || o[0].toLowerCase().indexOf(q) >= 0;
    });
    tbody.textContent = '';
    shown = 0;
    status.textContent = matches.length.toLocaleString('en-US') + ' of ' +
      planned.length.toLocaleString('en-US') + ' objects of the plan';
    showMore();
  }
  var timer = 0;
  search.addEventListener('input', function () { clearTimeout(timer); timer = setTimeout(filter, 120); });
  state.addEventListener('change', filter);
  more.addEventListener('click', showMore);
  var views = { tree: document.getElementById('tree-view'), list: document.getElementById('list-view') };
  function view(name) {
    Object.keys(views).forEach(function (k) {
      views[k].classList.toggle('hidden', k !== name);
      document.getElementById('show-' + k).setAttribute('aria-pressed', String(k === name));
    });
  }
  document.getElementById('show-tree').addEventListener('click', function () { view('tree'); });
  document.getElementById('show-list').addEventListener('click', function () { view('list'); });

  facts();
  counts();
  var roots = objects.filter(function (o) {
    return !isInstance(o) ? !firstUse.has(o[0]) : !byId.has(o[6]);
  });
  var tree = document.getElementById('tree');
  var fragment = document.createDocumentFragment();
  roots.forEach(function (o) { fragment.appendChild(node(o, 0)); });
  tree.appendChild(fragment);
  // #q=TEXT&state=STATE&view=list opens the page searched and filtered (a link to share).
  var asked = new URLSearchParams(location.hash.slice(1));
  if (asked.has('q')) search.value = asked.get('q');
  if (asked.has('state')) state.value = asked.get('state');
  filter();
  view(asked.get('view') === 'list' || asked.has('q') || asked.has('state') ? 'list' : 'tree');
  document.body.dataset.readyMs = String(Math.round(performance.now()));
  document.body.dataset.ready = 'yes';
})();
)js";

// kScript finds its places by the ids here, and reaches the two view buttons as "show-" plus
// "tree" or "list". The option values are compared with the objects' states: "goes" also takes in
// "asked", and the empty value filters nothing. The list and its button start hidden by class,
// until the script has chosen a view; the page's policy would refuse a style attribute.
constexpr const char* kBody = R"html(<header>
<h1 id="title">Deletion plan</h1>
<dl class="facts" id="facts"></dl>
</header>
<section aria-label="counts"><ul class="counts" id="counts"></ul></section>
<section id="messages"></section>
<nav class="controls" aria-label="search and views">
<label>Search <input type="search" id="search" placeholder="name or PLM id" autocomplete="off"></label>
<label>State <select id="state">
<option value="">all</option>
<option value="goes">&#x2713; goes</option>
<option value="blocked">&#x2717; blocked</option>
<option value="logic">&#x2298; refused by the business logic</option>
<option value="kept">&#x25c7; kept with a blocked object</option>
<option value="aon">= all or nothing</option>
<option value="stays">&#x2022; stays for another reason</option>
</select></label>
<button type="button" id="show-tree" aria-pressed="true">Tree</button>
<button type="button" id="show-list" aria-pressed="false">List</button>
<span id="matches" role="status"></span>
</nav>
<section id="tree-view" aria-label="the structure"><ul class="tree" id="tree"></ul></section>
<section id="list-view" class="hidden" aria-label="the plan as a list">
<table class="list"><thead><tr><th>State</th><th>Name</th><th>Kind</th><th>PLM id</th>
<th>Owner</th><th>Why</th></tr></thead><tbody id="rows"></tbody></table>
<button type="button" class="more hidden" id="more"></button>
</section>
<noscript><p>This page shows the plan with its own script, which is off here;
<code>kelplm check --json</code> gives the same plan as text.</p></noscript>
)html";

// A nonce for the page's policy: 128 random bits.
std::string NewNonce() {
    // Each call of the device gives one unsigned word straight from the implementation's source,
    // with no seeded generator in between whose later values would follow from its seed.
    std::random_device random;
    std::string nonce;
    static const char* const kHex = "0123456789abcdef";
    // Four words of 32 bits, at eight hexadecimal digits each, make the 128 bits: the nonce always
    // has 32 characters.
    for (int i = 0; i < 4; ++i) {
        const unsigned word = random();
        // The lowest four bits come first, so the word 0x1234ABCD is written "dcba4321". The order
        // does not matter for random bits. Hexadecimal digits need no escaping, neither in the
        // policy nor in the quoted attributes.
        for (int shift = 0; shift < 32; shift += 4) nonce += kHex[(word >> shift) & 0xF];
    }
    return nonce;
}

// JSON that can stand inside a script element: no "<", ">" or "&" (so that "</script>" and
// "<!--" cannot appear), and no U+2028 or U+2029; malformed UTF-8 becomes U+FFFD, as in the
// text and the other outputs.
std::string EmbeddableJson(const nlohmann::json& json) {
    // The -1 gives compact JSON on one line. The false leaves characters beyond ASCII as UTF-8
    // bytes, which is why the loop below has to look for the line separators as bytes. With the
    // replace handler, dump does not throw on a malformed sequence.
    const std::string text =
        WithValidUtf8(json).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    // Only an estimate: an escaped character grows from one byte to six, and the string still
    // grows by itself when a text holds more of them than the spare sixteenth allows for.
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            // In UTF-8 the two separators are the bytes E2 80 A8 and E2 80 A9, so the third byte
            // alone tells them apart. Any other character that begins with E2 falls through to the
            // plain copy.
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            // With the loop's own step this passes all three bytes; otherwise the last two would
            // be copied after the escape as stray bytes.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The objects the page shows: those of the plan, the assemblies above each of them up to the
// roots (every use of a reference, so that a blocked object's uses show), and the object each
// of those instances instantiates; in the structure's order.
std::vector<const KelHost::ObjectInfo*> Shown(const PlanPage& page, const Structure& structure) {
    // An id is queued only when its insertion into this set is new, so none is queued twice, and
    // the walk ends even if the structure should loop back on itself.
    std::unordered_set<std::string> shown;
    std::deque<std::string> pending;
    for (const auto& [plmId, object] : page.objects) {
        if (shown.insert(plmId).second) pending.push_back(plmId);
    }
    while (!pending.empty()) {
        const KelHost::ObjectInfo* object = structure.Find(pending.front());
        pending.pop_front();
        // An id that the structure does not know leads nowhere. It stays in the set but gives no
        // entry, because the result is gathered from the structure's own objects.
        if (!object) continue;
        // Drops the empty id, which is what an object without a parent hands in, and ids already
        // in the set.
        auto add = [&](const std::string& plmId) {
            if (!plmId.empty() && shown.insert(plmId).second) pending.push_back(plmId);
        };
        add(object->parent);
        if (!object->instanceOf.empty()) {
            shown.insert(object->instanceOf);  // named beside the instance; nothing above it
        } else {
            for (const KelHost::ObjectInfo* use : structure.Uses(object->plmId)) add(use->plmId);
        }
    }
    // Going through the structure, not the set, gives a stable order, and the page depends on it:
    // the script opens a shared object below its first use in this order and marks the later ones
    // "[as above]". The pointers lead into the structure, which must outlive the result.
    std::vector<const KelHost::ObjectInfo*> ordered;
    for (const KelHost::ObjectInfo& object : structure.Objects()) {
        if (shown.count(object.plmId)) ordered.push_back(&object);
    }
    return ordered;
}

// The note of each object kept with a blocked one: which blocked object it lies below (the
// first one, in the structure's order, from which it can be reached).
std::map<std::string, std::string> Keepers(const PlanPage& page, const Structure& structure) {
    // Holds only objects that got a note here; WritePage falls back to the plan's own note for the
    // others.
    std::map<std::string, std::string> keepers;
    // How many kept objects still wait for a note. At zero both loops below stop, so a large
    // structure is not searched further than needed.
    std::size_t open = 0;
    for (const auto& [plmId, object] : page.objects) {
        // A kept object that already has a note is not counted and keeps its own words.
        if (object.state == kStateKept && object.note.empty()) ++open;
    }
    // The outer loop follows the structure's order, not that of the plan's map, and this decides
    // which blocked object is named when several lie above the same kept one.
    for (const KelHost::ObjectInfo& blocked : structure.Objects()) {
        if (open == 0) break;
        const auto said = page.objects.find(blocked.plmId);
        // Only an object that the plan itself marks as blocked starts a walk; one outside the
        // plan, or in another state, is passed over.
        if (said == page.objects.end() || said->second.state != kStateBlocked) continue;
        std::deque<const KelHost::ObjectInfo*> pending{&blocked};
        // Fresh for each blocked object: it keeps one walk from entering a shared part twice or
        // going round in a loop, and does not stop a later walk from passing through the same
        // part.
        std::unordered_set<std::string> seen{blocked.plmId};
        while (!pending.empty() && open > 0) {
            const KelHost::ObjectInfo* object = pending.front();
            pending.pop_front();
            auto reach = [&](const KelHost::ObjectInfo* below) {
                // Find gives null for an instance whose object is not in the structure; that
                // branch ends here. A failed insertion means that this walk has been here before.
                if (!below || !seen.insert(below->plmId).second) return;
                const auto kept = page.objects.find(below->plmId);
                // The same test as the one that counted `open`, plus the check that no note was
                // given yet. So `open` falls once for each counted object and cannot drop below
                // zero, and the first blocked object found keeps its claim.
                if (kept != page.objects.end() && kept->second.state == kStateKept &&
                    kept->second.note.empty() && !keepers.count(below->plmId)) {
                    // A kept object below a blocked one named Frame gets the note "with Frame".
                    keepers[below->plmId] = "with " + NameOf(blocked);
                    --open;
                }
                // Queued whatever its state, even when it is not in the plan, because kept objects
                // may lie further down.
                pending.push_back(below);
            };
            // Each level down takes two steps, the instance and the object it instantiates, since
            // the next level hangs from the latter. If a blocked A aggregates a1, an instance of
            // B, and B aggregates b1, an instance of C, the walk reaches a1, B, b1 and then C.
            for (const KelHost::ObjectInfo* instance : structure.Aggregated(object->plmId)) {
                reach(instance);
                reach(structure.Find(instance->instanceOf));
            }
        }
    }
    return keepers;
}

}  // namespace

// The current time, to the second, in the form year-month-dayThour:minute:secondZ.
std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    // The two platform calls take their arguments in opposite order. Both fill the caller's own
    // `utc`, where plain gmtime would return a buffer shared by the whole process.
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    // The text takes 20 characters and a terminating null, so 32 bytes leave room; strftime leaves
    // the contents undefined when the result does not fit.
    char text[32];
    // The Z is a literal letter that says UTC, so it is right only as long as `utc` is filled by a
    // gmtime call and not by localtime.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The command is put together from the parsed options, not from what was typed, so the flags
// always stand in the order below. Names that ReadNames took from a file are in options.names as
// well and appear here like typed ones; the file itself is not mentioned. A new option shows on
// the page only once it is added here.
std::string CommandLine(const Options& options, bool check) {
    std::string line = "kelplm";
    if (!options.user.empty()) line += " --user " + ShellWord(options.user);
    line += check ? " check" : " delete";
    if (options.dryRun) line += " --dry-run";
    if (options.checkFirst) line += " --check-first";
    if (options.allOrNothing) line += " --all-or-nothing";
    // Keeps the line short for commands with thousands of names. Past ten names the result is
    // meant for reading and can no longer be run as it stands.
    constexpr std::size_t kShown = 10;
    for (std::size_t i = 0; i < options.names.size() && i < kShown; ++i) {
        line += " " + ShellWord(options.names[i]);
    }
    if (options.names.size() > kShown) {
        // With 12 names the line shows the first ten and ends " ... and 2 more (12 names in all)".
        line += " ... and " + Grouped(options.names.size() - kShown) + " more (" +
                Grouped(options.names.size()) + " names in all)";
    }
    return line;
}

// Words an exit status for the page. `deletes` chooses between what has happened and what would
// happen, and the caller has to pass it in agreement with the run, because the status alone does
// not tell a plan from a deletion.
std::string OutcomeWords(int status, bool deletes) {
    switch (status) {
        case kAllDone:
            return deletes ? "everything asked for was deleted" : "everything asked for would go";
        case kSomeRefused:
            return deletes ? "some objects were refused; the rest was deleted"
                           : "some objects are refused; the rest would go";
        // The same words for both values of `deletes`: only a commit can end this way, so there is
        // no "would" form.
        case kOutcomeUnknown:
            return "the connection was lost as the deletion committed: whether it happened is "
                   "unknown";
        // Takes every status not named above, so a new status under which something was deleted
        // needs its own case, or the page would report that nothing was.
        default:
            return deletes ? "nothing was deleted" : "nothing would be deleted";
    }
}

// Keepers is worked out once for the whole page, before the rows, because a note depends on what
// lies above an object and not on its own row. An object of the plan that the structure does not
// hold gets no row.
void WritePage(std::ostream& out, const PlanPage& page, const Structure& structure) {
    const std::map<std::string, std::string> keepers = Keepers(page, structure);
    nlohmann::json objects = nlohmann::json::array();
    for (const KelHost::ObjectInfo* object : Shown(page, structure)) {
        const auto planned = page.objects.find(object->plmId);
        // Stands in for objects shown only for their place in the structure. The script draws no
        // badge for an empty state and leaves such objects out of the counts and the list. It is
        // declared inside the loop body so that the reference below stays valid for the whole row.
        const PageObject none;
        const PageObject& said = planned == page.objects.end() ? none : planned->second;
        // A note from Keepers hides nothing the plan said, since Keepers names only objects whose
        // own note is empty.
        const auto keeper = keepers.find(object->plmId);
        // The order is the one kScript reads by index: the state is o[8], the note o[9]. The
        // library turns a braced list into an object only when every element is a pair that begins
        // with a string; the plain strings here keep the row an array.
        objects.push_back({object->plmId, NameOf(*object), KindName(*object), object->owner,
                           object->lockedBy, object->maturity, object->parent, object->instanceOf,
                           said.state, keeper == keepers.end() ? said.note : keeper->second,
                           said.reasons, said.usedBy});
    }
    // Here every element is such a pair, so the outer list and the one under "page" become
    // objects, and the script reads them by key, whatever their order. "requested" gives the list
    // its order: objects asked for come first, as they were asked for.
    const nlohmann::json data = {
        {"page",
         {{"ran", page.ran},
          {"command", page.command},
          {"database", page.database},
          {"user", page.user},
          {"at", page.at},
          {"status", page.status},
          {"outcome", page.outcome},
          {"journal", page.journal},
          {"messages", page.messages},
          {"requested", page.requested}}},
        {"objects", objects}};
    // One nonce serves the policy, the style and the script, and has to be the same in all three
    // or the browser refuses the element. It is new for each page, so two pages of the same plan
    // differ in it.
    const std::string nonce = NewNonce();
    // The policy has to precede the style and the script, since a policy in a meta element governs
    // only what follows it. The JSON element needs no nonce, as the browser does not run that
    // type. Only fixed words and the nonce are written straight into the markup; every text of the
    // plan goes through EmbeddableJson, and a new field has to take the same way.
    out << kPageHeader << "<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        << "script-src 'nonce-" << nonce << "'; style-src 'nonce-" << nonce
        << "'; img-src 'none'; base-uri 'none'; form-action 'none'\">\n"
        << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        << "<meta name=\"generator\" content=\"kelplm\">\n"
        << "<title>kelplm: " << (page.ran ? "deletion report" : "deletion plan") << "</title>\n"
        << "<style nonce=\"" << nonce << "\">" << kStyle << "</style>\n</head>\n<body>\n"
        << kBody << "<script type=\"application/json\" id=\"plan-data\">" << EmbeddableJson(data)
        << "</script>\n<script nonce=\"" << nonce << "\">" << kScript << "</script>\n"
        << "</body>\n</html>\n";
}

}  // namespace kelplm
