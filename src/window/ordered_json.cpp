// The tree is built by nlohmann's SAX parser, so no merged document is ever
// made.
#include "window/ordered_json.h"

#include <nlohmann/json.hpp>

namespace pixlane {
namespace {

using nlohmann::json;
using Node = JsonNode;

// Far deeper than any document this program reads; keeps the recursive
// readers and the tree's destructor off the end of the stack.
constexpr std::size_t kMaxDepth = 128;

// nlohmann SAX consumer building the tree.
class TreeBuilder {
public:
    bool null() { return add(Node{}); }
    bool boolean(bool value) {
        Node n;
        n.type = Node::Type::Bool;
        n.boolean = value;
        return add(std::move(n));
    }
    bool number_integer(json::number_integer_t value) {
        Node n;
        n.type = Node::Type::Integer;
        n.integer = value;
        return add(std::move(n));
    }
    bool number_unsigned(json::number_unsigned_t value) {
        Node n;
        n.type = Node::Type::Unsigned;
        n.unsigned_value = value;
        return add(std::move(n));
    }
    // The parsed double is ignored and the source text kept, so 1.10 stays "1.10". An integer too
    // large for 64 bits also arrives here and keeps its digits the same way.
    bool number_float(json::number_float_t, const json::string_t& written) {
        Node n;
        n.type = Node::Type::Float;
        n.text = written;
        return add(std::move(n));
    }
    bool string(json::string_t& value) {
        Node n;
        n.type = Node::Type::String;
        n.text = std::move(value);
        return add(std::move(n));
    }
    bool binary(json::binary_t&) { return add(Node{}); }  // the text parser never produces it
    bool start_object(std::size_t) { return open(Node::Type::Object); }
    // Held until the member's value arrives; place() moves it out then, before a nested object can
    // report a key of its own.
    bool key(json::string_t& name) {
        key_ = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Node::Type::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // Drop the library's "[json.exception.parse_error.101] " tag.
        error_ = ex.what();
        // Only a leading tag is cut: "[json.exception.parse_error.101] parse error" becomes "parse
        // error", while a "] " inside an untagged message is left alone. The 2 covers the bracket
        // and the space.
        if (const auto tag_end = error_.find("] "); error_.starts_with("[json.") && tag_end != std::string::npos) {
            error_.erase(0, tag_end + 2);
        }
        return false;
    }

    Node& root() { return root_; }
    const std::string& error() const { return error_; }

private:
    // Ancestors in stack_ stay put: only the innermost open container grows.
    Node* place(Node n) {
        if (stack_.empty()) {
            root_ = std::move(n);
            return &root_;
        }
        Node& parent = *stack_.back();
        if (parent.type == Node::Type::Object) {
            // Appending without a lookup by name is what keeps duplicate members, in the order
            // they were read.
            parent.members.emplace_back(std::move(key_), std::move(n));
            return &parent.members.back().second;
        }
        parent.items.push_back(std::move(n));
        return &parent.items.back();
    }
    bool add(Node n) {
        place(std::move(n));
        return true;
    }
    bool open(Node::Type type) {
        // Checked before the node is placed: with 128 containers open, the 129th is refused.
        // Scalars never enter the stack, so they don't count.
        if (stack_.size() >= kMaxDepth) {
            error_ = "recursion limit exceeded";
            return false;
        }
        Node n;
        n.type = type;
        // The empty container goes into the tree first and is filled through this pointer, so
        // closing it needs no further move.
        stack_.push_back(place(std::move(n)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    Node root_;
    std::vector<Node*> stack_;
    std::string key_;
    std::string error_;
};

// Fills `out` in place, recursing one level per nested value. Here scalars count too: the root has
// depth 0 and depth 128 still passes, which makes 129 levels. On false `out` is left half filled,
// and ordered_json_from discards it.
bool to_node(const json& value, Node& out, std::size_t depth) {
    if (depth > kMaxDepth) return false;
    switch (value.type()) {
        case json::value_t::boolean:
            out.type = Node::Type::Bool;
            out.boolean = value.get<bool>();
            return true;
        case json::value_t::number_integer:
            out.type = Node::Type::Integer;
            out.integer = value.get<std::int64_t>();
            return true;
        case json::value_t::number_unsigned:
            out.type = Node::Type::Unsigned;
            out.unsigned_value = value.get<std::uint64_t>();
            return true;
        case json::value_t::number_float:
            out.type = Node::Type::Float;
            // The source spelling is gone by now, so the text is the library's own: a parsed 1.10
            // gives "1.1".
            out.text = value.dump();
            return true;
        case json::value_t::string:
            out.type = Node::Type::String;
            out.text = value.get<std::string>();
            return true;
        case json::value_t::array:
            out.type = Node::Type::Array;
            for (const auto& item : value) {
                // The reference stays valid during the recursion, which grows only the new item's
                // own vectors.
                if (!to_node(item, out.items.emplace_back(), depth + 1)) return false;
            }
            return true;
        case json::value_t::object:
            out.type = Node::Type::Object;
            // json keeps its members sorted by name, so that is the order here, not the
            // document's.
            for (const auto& [name, member] : value.items()) {
                out.members.emplace_back(name, Node{});
                if (!to_node(member, out.members.back().second, depth + 1)) return false;
            }
            return true;
        default: out.type = Node::Type::Null; return true;
    }
}

}  // namespace

Result<JsonNode> parse_ordered_json(std::string_view text) {
    TreeBuilder builder;
    if (!json::sax_parse(text.begin(), text.end(), &builder)) {
        return Error{builder.error().empty() ? std::string("invalid JSON") : builder.error()};
    }
    // root() returns a reference, so without the move the whole tree would be copied.
    return std::move(builder.root());
}

Result<JsonNode> ordered_json_from(const json& value) {
    JsonNode root;
    if (!to_node(value, root, 0)) return Error{"recursion limit exceeded"};
    return root;
}

}  // namespace pixlane
