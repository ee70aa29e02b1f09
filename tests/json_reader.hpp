// A small JSON reader for the tests: enough to take a tool's output apart, and to find a
// malformed one (parse_json throws std::runtime_error, saying what and where).
#pragma once

#include <algorithm>
#include <cctype>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json_reader {

// Turns JSON text into a tree of values that own their data, which callers then walk by index and
// member name. In each node, type tells which of the other fields carries the value; the rest keep
// their defaults. parse_json gives the text to a JsonReader, which descends recursively, one
// read_value call per nested value, while its methods share a single offset, at_, that only moves
// forward. Rejected text ends in an exception, so a caller never gets a partial tree.
struct Json {
    enum class Type { null, boolean, number, string, array, object } type = Type::null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Json> array;
    // An object's members in their order: names[i] names values[i]. (Two vectors rather than
    // one of pairs, which would need Json complete here.)
    std::vector<std::string> names;
    std::vector<Json> values;

    // Throws on an absent name, where find returns null, so lookups can be chained without checks.
    const Json& operator[](std::string_view key) const
    {
        if (const Json* value = find(key))
            return *value;
        throw std::runtime_error("no member " + std::string(key));
    }
    bool has(std::string_view key) const { return find(key) != nullptr; }
    // The member of that name, or null.
    const Json* find(std::string_view key) const
    {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == key)
                return &values[i];
        return nullptr;
    }
};

class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    Json document()
    {
        Json value = read_value();
        skip_space();
        // Without this check, "1 2" would pass as 1.
        if (at_ != text_.size())
            fail("text after the value");
        return value;
    }

private:
    // The offset is where reading stopped: {"a" 1} reports 5, the position of the 1, because
    // expect skips the space first.
    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(at_));
    }
    void skip_space()
    {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_])))
            ++at_;
    }
    // Skips leading space even when it returns false, so a failed take can still move at_.
    bool take(char c)
    {
        skip_space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    void expect(char c)
    {
        if (!take(c))
            fail(std::string("expected '") + c + "'");
    }
    bool take_word(std::string_view word)
    {
        // substr shortens near the end of the text, so a cut-off word such as "nul" just compares
        // unequal.
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }
    std::string read_string()
    {
        expect('"');
        std::string out;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            // The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative where
            // char is signed and being refused here.
            if (static_cast<unsigned char>(c) < 0x20)
                fail("control character in a string");
            if (c == '\\') {
                if (at_ >= text_.size())
                    fail("unfinished escape");
                c = text_[at_++];
                if (c == 'u') {
                    if (at_ + 4 > text_.size())
                        fail("short \\u escape");
                    c = static_cast<char>(std::stoi(std::string(text_.substr(at_, 4)), nullptr, 16));
                    at_ += 4;
                } else if (c == 'n') {
                    c = '\n';
                } else if (c != '"' && c != '\\' && c != '/') {
                    fail("unknown escape");
                }
            }
            out += c;
        }
        // The loop also stops at the end of the text; only a closing quote may be stepped over.
        if (at_ >= text_.size())
            fail("unfinished string");
        ++at_;
        return out;
    }
    Json read_value()
    {
        skip_space();
        Json value;
        if (at_ >= text_.size())
            fail("no value");
        const char c = text_[at_];
        if (c == '{') {
            value.type = Json::Type::object;
            ++at_;
            if (!take('}')) {
                do {
                    skip_space();
                    std::string key = read_string();
                    expect(':');
                    // The name and its value are appended in step, which keeps names[i] paired
                    // with values[i].
                    value.names.push_back(std::move(key));
                    value.values.push_back(read_value());
                } while (take(','));
                expect('}');
            }
        } else if (c == '[') {
            value.type = Json::Type::array;
            ++at_;
            if (!take(']')) {
                do
                    value.array.push_back(read_value());
                while (take(','));
                expect(']');
            }
        } else if (c == '"') {
            value.type = Json::Type::string;
            value.string = read_string();
        } else if (take_word("null")) {
            value.type = Json::Type::null;
        } else if (take_word("true")) {
            value.type = Json::Type::boolean;
            value.boolean = true;
        } else if (take_word("false")) {
            value.type = Json::Type::boolean;
        } else {
            // The ^ stops the search from finding a number further on. For "01" only the 0
            // matches, and the caller then refuses the leftover 1.
            static const std::regex number_pattern{R"(^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?)"};
            std::cmatch match;
            // match points into this copy, so it must live until at_ has been advanced.
            const std::string rest(text_.substr(at_, 40));
            if (!std::regex_search(rest.c_str(), match, number_pattern))
                fail("not a value");
            value.type = Json::Type::number;
            value.number = std::stod(match.str());
            at_ += static_cast<std::size_t>(match.length());
        }
        return value;
    }

    // A view, not a copy: the text must outlive the reader, though not the Json it returns.
    std::string_view text_;
    std::size_t at_ = 0;
};

inline Json parse_json(std::string_view text) { return JsonReader(text).document(); }

}  // namespace json_reader
