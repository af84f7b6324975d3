// SPDX-License-Identifier: Apache-2.0
// Names of databases: which name is a PostgreSQL connection string and which a SQLite file, and
// how a connection string is shown and journaled: as libpq reads it, without its secrets. libpq
// itself parses every connection string here (PQconninfoParse), so that whatever form it takes
// a password in (the user info of a URI, a query parameter under a percent-encoded name, a
// key=value string) is the one that is left out; what libpq marks as a secret (its "*" options:
// password, sslpassword) is never shown.

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "DatabaseBackend.h"
#include "HostDatabase.h"

#ifdef KEL_HOST_WITH_POSTGRESQL
#include <libpq-fe.h>
#endif

namespace kelhost::db {
namespace {

bool IsUri(const std::string& name) {
    return name.rfind("postgresql://", 0) == 0 || name.rfind("postgres://", 0) == 0;
}

#ifdef KEL_HOST_WITH_POSTGRESQL

struct Option {
    std::string keyword;
    std::string value;
};

// The options a connection string sets, in libpq's order, its secrets left out; false when
// libpq cannot parse it. `why` gets libpq's reason without the part it quotes (which may be a
// piece of a password).
bool Parsed(const std::string& text, std::vector<Option>& options, bool& anySet,
            std::string* why = nullptr) {
    char* error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(text.c_str(), &error);
    if (!parsed) {
        if (why) {
            const std::string message = error ? error : "out of memory";
            *why = message.substr(0, message.find_first_of(":\"\n"));
            while (!why->empty() && why->back() == ' ') why->pop_back();
        }
        PQfreemem(error);
        return false;
    }
    anySet = false;
    for (const PQconninfoOption* option = parsed; option->keyword; ++option) {
        if (!option->val) continue;
        anySet = true;
        if (std::strchr(option->dispchar, '*')) continue;
        options.push_back({option->keyword, option->val});
    }
    PQconninfoFree(parsed);
    return true;
}

std::string PercentEncoded(const std::string& text, const char* alsoKept) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || std::strchr("-._~", c) ||
            (c && std::strchr(alsoKept, c))) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

// A host that can stand in a URI's authority as it is: one name or address.
bool PlainHost(const std::string& host) {
    if (host.empty()) return false;
    for (const char c : host) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == ':';
        if (!letter) return false;
    }
    return true;
}

// The options as a URI of `scheme`: user, host and port in the authority where they fit, the
// database as the path, every other option as a query parameter.
std::string AsUri(const std::string& scheme, const std::vector<Option>& options) {
    std::string user, host, port, dbname;
    bool hostInAuthority = false;
    for (const Option& option : options) {
        if (option.keyword == "user") user = option.value;
        if (option.keyword == "host") host = option.value;
        if (option.keyword == "port") port = option.value;
        if (option.keyword == "dbname") dbname = option.value;
    }
    std::string uri = scheme;
    if (!user.empty()) uri += PercentEncoded(user, "") + "@";
    if (PlainHost(host)) {
        hostInAuthority = true;
        uri += host.find(':') == std::string::npos ? host : "[" + host + "]";
        if (!port.empty() && port.find(',') == std::string::npos) uri += ":" + port;
    }
    std::string query;
    for (const Option& option : options) {
        const std::string& key = option.keyword;
        if (key == "user" || key == "dbname") continue;
        if ((key == "host" || key == "port") && hostInAuthority &&
            (key == "host" || port.find(',') == std::string::npos)) {
            continue;
        }
        query += (query.empty() ? "?" : "&") + key + "=" + PercentEncoded(option.value, "/:,@");
    }
    // Appended a piece at a time: GCC 12 at -O3 warns falsely (-Wrestrict) of "/" + a temporary.
    if (!dbname.empty() || !query.empty()) {
        uri += '/';
        uri += PercentEncoded(dbname, "");
    }
    return uri + query;
}

// The options as a key=value string, values quoted where libpq needs it.
std::string AsKeyValue(const std::vector<Option>& options) {
    std::string text;
    for (const Option& option : options) {
        std::string value;
        bool quote = option.value.empty();
        for (const char c : option.value) {
            if (c == '\'' || c == '\\') value += '\\';
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' ||
                c == '\'' || c == '\\') {
                quote = true;
            }
            value += c;
        }
        text +=
            (text.empty() ? "" : " ") + option.keyword + "=" + (quote ? "'" + value + "'" : value);
    }
    return text;
}

#else  // without libpq: no connection string can be opened, nor told apart by its parser

// The keywords a libpq key=value string most often begins with: such a name is taken for a
// PostgreSQL database, which this host then refuses, rather than for a file to make.
bool BeginsWithKeyword(const std::string& name) {
    const std::size_t equals = name.find('=');
    if (equals == std::string::npos) return false;
    std::string keyword = name.substr(0, equals);
    while (!keyword.empty() && keyword.back() == ' ') keyword.pop_back();
    for (const char* known :
         {"host", "hostaddr", "port", "dbname", "user", "password", "service", "passfile",
          "sslmode", "options", "application_name", "connect_timeout"}) {
        if (keyword == known) return true;
    }
    return false;
}

#endif

// One word of a command line, as a POSIX shell reads it: its place in the text and its value.
struct Word {
    std::size_t begin = 0, end = 0;
    std::string value;
};

// Appends `code` in UTF-8.
void AppendUtf8(std::string& out, unsigned long code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The character a one-letter escape of $'...' stands for ('n': a line feed); '\0' for none.
char SimpleEscape(char letter) {
    switch (letter) {
        case 'a':
            return '\a';
        case 'b':
            return '\b';
        case 'e':
        case 'E':
            return '\x1B';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'v':
            return '\v';
        default:
            return '\0';
    }
}

// The value of the $'...' quoting that begins at text[i] (at the "$"), appended to `out`; returns
// the index after its closing quote. Its escapes are those of bash: \n, \t, \xHH, \uHHHH, ...
std::size_t AnsiQuoted(const std::string& text, std::size_t i, std::string& out) {
    i += 2;
    while (i < text.size() && text[i] != '\'') {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i++];
            continue;
        }
        const char e = text[i + 1];
        i += 2;
        const char simple = SimpleEscape(e);
        if (simple != '\0') {
            out += simple;
        } else if (e == 'x' || e == 'u' || e == 'U') {
            const std::size_t most = e == 'x' ? 2 : e == 'u' ? 4 : 8;
            unsigned long code = 0;
            std::size_t digits = 0;
            while (digits < most && i < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i]))) {
                const char digit =
                    static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
                code = code * 16 +
                       static_cast<unsigned long>(digit <= '9' ? digit - '0' : digit - 'a' + 10);
                ++digits;
                ++i;
            }
            if (e == 'x') {
                out += static_cast<char>(code);
            } else {
                AppendUtf8(out, code);
            }
        } else {
            out += e;  // \\, \', \" and anything else: the character itself
        }
    }
    return i < text.size() ? i + 1 : i;
}

// The words of `text`: separated by unquoted blanks, with '...', "..." and $'...' quoting and
// backslash escapes; a quote that is never closed is a character of its word.
std::vector<Word> Words(const std::string& text) {
    std::vector<Word> words;
    std::size_t i = 0;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    while (i < text.size()) {
        while (i < text.size() && blank(text[i])) ++i;
        if (i >= text.size()) break;
        Word word;
        word.begin = i;
        while (i < text.size() && !blank(text[i])) {
            const char c = text[i];
            if (c == '\\' && i + 1 < text.size()) {
                word.value += text[i + 1];
                i += 2;
            } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '\'') {
                i = AnsiQuoted(text, i, word.value);
            } else if ((c == '\'' || c == '"') && text.find(c, i + 1) != std::string::npos) {
                const std::size_t close = text.find(c, i + 1);
                for (std::size_t k = i + 1; k < close; ++k) {
                    if (c == '"' && text[k] == '\\' && k + 1 < close &&
                        std::strchr("\"\\$`", text[k + 1])) {
                        ++k;
                    }
                    word.value += text[k];
                }
                i = close + 1;
            } else {
                word.value += c;
                ++i;
            }
        }
        word.end = i;
        words.push_back(word);
    }
    return words;
}

// `value` as one word of Words and of a POSIX shell: as it is when it holds only characters a
// shell takes as they are, else in single quotes (a connection string's "?" and "&" included,
// so that the journaled command can be run again).
std::string ShellWord(const std::string& value) {
    bool plain = !value.empty();
    for (const char c : value) {
        const bool safe =
            std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_@%+=:,./-", c) != nullptr;
        if (!safe || c == '\0') plain = false;
    }
    if (plain) return value;
    std::string quoted = "'";
    for (const char c : value) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

bool IsPostgresqlName(const std::string& name) {
    if (IsUri(name)) return true;
    if (name.find('=') == std::string::npos) return false;
#ifdef KEL_HOST_WITH_POSTGRESQL
    // A key=value string: libpq parses it, and every keyword of it is libpq's (it refuses any
    // other), with at least one set. A file whose name reads so is named with its folder
    // ("./host=x.db"), which libpq does not parse.
    std::vector<Option> options;
    bool anySet = false;
    return Parsed(name, options, anySet) && anySet;
#else
    return BeginsWithKeyword(name);
#endif
}

std::string DisplayName(const std::string& name) {
    if (!IsPostgresqlName(name)) return name;
#ifdef KEL_HOST_WITH_POSTGRESQL
    std::vector<Option> options;
    bool anySet = false;
    if (!Parsed(name, options, anySet)) {
        // Nothing of a string libpq cannot read is shown: any part of it may be a secret.
        return IsUri(name) ? name.substr(0, name.find("//") + 2) + "..." : std::string("...");
    }
    return IsUri(name) ? AsUri(name.substr(0, name.find("//") + 2), options) : AsKeyValue(options);
#else
    return IsUri(name) ? name.substr(0, name.find("//") + 2) + "..." : std::string("...");
#endif
}

std::string UnreadableConnectionString(const std::string& name) {
#ifdef KEL_HOST_WITH_POSTGRESQL
    std::vector<Option> options;
    bool anySet = false;
    std::string why;
    if (Parsed(name, options, anySet, &why)) return {};
    return "libpq cannot read it as a connection string (" + why + ")";
#else
    static_cast<void>(name);
    return {};
#endif
}

std::string WithoutSecrets(const std::string& text) {
    std::string out;
    std::size_t copied = 0;
    for (const Word& word : Words(text)) {
        // The word, or an option's value after "--name=".
        std::size_t start = 0;
        if (word.value.rfind("-", 0) == 0 && word.value.find('=') != std::string::npos) {
            start = word.value.find('=') + 1;
        }
        const std::string candidate = word.value.substr(start);
        if (!IsPostgresqlName(candidate)) continue;
        out += text.substr(copied, word.begin - copied);
        out += ShellWord(word.value.substr(0, start) + DisplayName(candidate));
        copied = word.end;
    }
    return out + text.substr(copied);
}

std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The length of a well-formed sequence beginning here (RFC 3629: no overlong forms, no
        // surrogates, nothing past U+10FFFF); 0 when there is none.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        bool whole = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            const unsigned char from = k == 1 ? low : 0x80, to = k == 1 ? high : 0xBF;
            whole = next >= from && next <= to;
        }
        if (whole) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        static const char* kHex = "0123456789ABCDEF";
        out += "\\x";
        out += kHex[lead >> 4];
        out += kHex[lead & 15];
        ++i;
    }
    return out;
}

}  // namespace kelhost::db

bool KelHost::IsServerDatabaseName(const std::string& name) {
    return kelhost::db::IsPostgresqlName(name);
}
