/*
 * Turns the collected declarations into the text of TypeScript files, one per group, and spells
 * the type expressions they are made of. While bodies are being built, reference() leaves numbered
 * markers in the type texts and notes each use in the innermost frame. files() then renders the
 * bodies, and name_of() turns markers into names after same() has compared a declaration's two
 * forms. same() keeps its answers for good, so names must be asked for only once every form is
 * built.
 */
#include "tools/records/typescript.hpp"

#include <algorithm>

namespace nuv::records {

namespace {

// References to declarations stand in the bodies as markers until every declaration's names are known:
// MARK_OPEN, the declaration's number, 'W' or 'A', MARK_CLOSE.
constexpr char MARK_OPEN = '\x01';
constexpr char MARK_CLOSE = '\x02';
// The widest line, in bytes, that object_text() and render() keep whole before they break it up.
constexpr std::size_t LINE = 118;

// Accepts ASCII names only, so "2fa", "a-b", an empty key or one with accented letters is written
// as a quoted key by property_key().
bool is_identifier(std::string_view key) {
    if (key.empty()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

std::string member_text(const Member& m, bool comments) {
    std::string out = property_key(m.key) + (m.optional ? "?: " : ": ") + m.type + ";";
    if (comments && !m.comment.empty()) out += " // default " + m.comment;
    return out;
}

// An object type on one line when it fits after `prefix` and has no comments, else one member a line under
// `indent`.
std::string object_text(const std::vector<Member>& members, std::size_t prefix, const std::string& indent,
                        bool comments) {
    if (members.empty()) return "{}";
    bool commented = false;
    std::string line = "{";
    for (const Member& m : members) {
        line += " " + member_text(m, false);
        commented = commented || (comments && !m.comment.empty());
    }
    line.pop_back();  // the last member's semicolon
    line += " }";
    // A comment runs to the end of its line and would swallow the members after it, so a single
    // commented member forces the broken layout.
    if (!commented && prefix + line.size() <= LINE) return line;
    std::string out = "{\n";
    for (const Member& m : members) out += indent + "  " + member_text(m, comments) + "\n";
    out += indent + "}";
    return out;
}

}  // namespace

// Brackets inside quotes must not change the depth, and a '|' counts only at depth 0: "'a|b'" and
// "{ k: a | b }" are no unions, "a | b" is one.
bool is_union(std::string_view type) {
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < type.size(); ++i) {
        const char c = type[i];
        if (quoted) {
            // Steps over the escaped character, so that \' does not end the literal.
            if (c == '\\') ++i;
            else if (c == '\'') quoted = false;
            continue;
        }
        if (c == '\'') quoted = true;
        else if (c == '(' || c == '[' || c == '{' || c == '<') ++depth;
        else if (c == ')' || c == ']' || c == '}' || c == '>') --depth;
        else if (c == '|' && depth == 0) return true;
    }
    return false;
}

std::string nullable(std::string type) {
    // In TypeScript "unknown" already takes in null, and a type ending in " | null" would only
    // repeat it, as for nested optionals.
    if (type == "null" || type == "unknown" || type.ends_with(" | null")) return type;
    return type + " | null";
}

// "[]" binds tighter than "|": without the brackets "string | null" would become "string |
// null[]", a string or an array of nulls.
std::string array_of(const std::string& type) { return is_union(type) ? "(" + type + ")[]" : type + "[]"; }

std::string literal(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

std::string property_key(std::string_view key) { return is_identifier(key) ? std::string(key) : literal(key); }

// Dropping colons can make two names equal ("A::B" and "AB"); named() throws on such a clash.
std::string type_name(std::string_view description_name) {
    std::string out;
    for (std::size_t i = 0; i < description_name.size(); ++i) {
        if (description_name[i] == ':') continue;
        out += description_name[i];
    }
    return out;
}

std::string json_string(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "\"";
    // Read as unsigned, so that bytes of multi-byte UTF-8 characters are not negative and do not
    // pass for control characters.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Declarations::reference(std::size_t index, Form form) {
    // The stack is empty when type() is called from outside any declaration; there is then no body
    // to record the use for.
    if (!stack_.empty()) stack_.back().uses.insert({index, form});
    return std::string(1, MARK_OPEN) + std::to_string(index) + (form == Form::Written ? 'W' : 'A') + MARK_CLOSE;
}

// Replaces each marker with what `name` makes of its declaration and form.
template <class Name>
static std::string replace_marks(const std::string& text, Name name) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != MARK_OPEN) {
            out += text[i];
            continue;
        }
        const std::size_t end = text.find(MARK_CLOSE, i);
        // The digits lie between the opening mark and the form letter: with "12W" marked at i = 0,
        // end is 4 and substr(1, 2) gives "12".
        const std::size_t index = std::stoul(text.substr(i + 1, end - i - 2));
        out += name(index, text[end - 1] == 'W' ? Form::Written : Form::Accepted);
        i = end;
    }
    return out;
}

std::set<std::string> Declarations::referenced(const std::string& text) const {
    std::set<std::string> out;
    // Run only for the names it meets; the text it returns is thrown away.
    replace_marks(text, [&](std::size_t index, Form form) {
        out.insert(name_of(index, form));
        return std::string();
    });
    return out;
}

std::string Declarations::resolve(const std::string& text) const {
    return replace_marks(text, [this](std::size_t index, Form form) { return name_of(index, form); });
}

Member Declarations::resolve(const Member& m) const {
    Member out = m;
    out.type = resolve(m.type);
    return out;
}

Alternative Declarations::resolve(const Alternative& a) const {
    Alternative out = a;
    out.text = resolve(a.text);
    for (Member& m : out.object) m = resolve(m);
    return out;
}

std::string Declarations::normalized(const std::string& text) const {
    return replace_marks(text, [this](std::size_t index, Form form) {
        // An accepted reference counts as a written one when its target's forms agree. Otherwise
        // the differing letters alone would make every record that holds another record look
        // different in its two forms.
        const Form as = form == Form::Accepted && same(index) ? Form::Written : form;
        return std::string(1, MARK_OPEN) + std::to_string(index) + (as == Form::Written ? 'W' : 'A') + MARK_CLOSE;
    });
}

Body Declarations::normalized(const Body& body) const {
    Body out = body;
    for (Member& m : out.members) m.type = normalized(m.type);
    for (Alternative& a : out.alternatives) {
        a.text = normalized(a.text);
        for (Member& m : a.object) m.type = normalized(m.type);
    }
    return out;
}

// Whether both forms of a declaration are one type.
bool Declarations::same(std::size_t index) const {
    if (auto known = same_.find(index); known != same_.end()) return known->second;
    const Declaration& d = declarations_[index];
    // A declaration with one form counts as the same. Where a nested record's forms differ, its
    // markers stay apart, so the difference spreads to the records that hold it. Member equality
    // ignores comments, so defaults alone never split a declaration. The recursion through
    // normalized() relies on named() refusing recursive types.
    const bool result = !d.written || !d.accepted || normalized(*d.written).same_shape(normalized(*d.accepted));
    same_[index] = result;
    return result;
}

std::string Declarations::name_of(std::size_t index, Form form) const {
    const Declaration& d = declarations_[index];
    if (form == Form::Accepted && d.written && d.accepted && !same(index)) return d.name + "Input";
    return d.name;
}

std::string Declarations::render(const Body& body, const std::string& name, bool comments) const {
    if (body.interface) {
        std::string out = "export interface " + name + " ";
        std::vector<Member> members;
        for (const Member& m : body.members) members.push_back(resolve(m));
        if (members.empty()) return out + "{}\n";
        out += "{\n";
        for (const Member& m : members) out += "  " + member_text(m, comments) + "\n";
        return out + "}\n";
    }
    std::vector<std::string> parts;
    std::string line = "export type " + name + " =";
    bool objects = false;
    for (const Alternative& raw : body.alternatives) {
        const Alternative a = resolve(raw);
        objects = objects || a.is_object;
        // The 4 is the width of the "  | " that stands before each alternative in the broken
        // layout.
        parts.push_back(a.is_object ? object_text(a.object, 4, "    ", comments) : a.text);
    }
    std::string joined;
    for (const std::string& p : parts) joined += (joined.empty() ? " " : " | ") + p;
    // The 1 is for the closing semicolon. A union with an object alternative is broken up even
    // when it would fit.
    if (!objects && line.size() + joined.size() + 1 <= LINE) return line + joined + ";\n";
    std::string out = line + "\n";
    for (const std::string& p : parts) out += "  | " + p + "\n";
    // Overwrites the newline after the last alternative.
    out.back() = ';';
    return out + "\n";
}

std::map<std::string, std::string> Declarations::files(std::string_view header) const {
    std::map<std::string, std::string> out;
    std::set<std::string> groups;
    for (const Declaration& d : declarations_) groups.insert(d.group);
    for (const std::string& group : groups) {
        std::string body;
        std::map<std::string, std::set<std::string>> imports;
        auto take_uses = [&](const Body& b) {
            // Types of the same group share a file and need no import. Two forms that share one
            // name are imported once, since the names form a set.
            for (const auto& [index, form] : b.uses)
                if (declarations_[index].group != group) imports[declarations_[index].group].insert(name_of(index, form));
        };
        for (std::size_t i = 0; i < declarations_.size(); ++i) {
            const Declaration& d = declarations_[i];
            if (d.group != group) continue;
            const bool both = d.written && d.accepted;
            if (d.written) {
                body += "\n" + render(*d.written, d.name, !both || same(i));
                take_uses(*d.written);
            }
            // When the forms agree, the written body already printed serves for both.
            if (d.accepted && (!both || !same(i))) {
                body += "\n" + render(*d.accepted, name_of(i, Form::Accepted), true);
                take_uses(*d.accepted);
            }
        }
        std::string text(header);
        if (!imports.empty()) text += "\n";
        for (const auto& [from, names] : imports) {
            std::string line = "import type {";
            for (const std::string& n : names) line += " " + n + ",";
            // Turns the last name's comma into the space before the closing brace, giving "{ A, B
            // }".
            line.back() = ' ';
            line += "} from './" + from + "';\n";
            text += line;
        }
        out[group] = text + body;
    }
    return out;
}

}  // namespace nuv::records
