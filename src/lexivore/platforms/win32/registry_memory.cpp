/*
 * Keeps the registry as one tree of nodes per hive and, when a file is named, mirrors the trees in
 * JSON. Apart from close_key, each public call takes the single mutex, reloads the trees, finds
 * its node from a path or handle, acts on it, and saves if something changed. Handles record a
 * path and not a node, because a reload replaces the nodes. They live in this process alone and
 * are not written to the file.
 */
#include "lexivore/platforms/win32/registry_memory.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "lexivore/test_hooks.h"
#include "lexivore/utils/files.h"

namespace lexivore::platforms::win32 {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Listed in the enum's order and without gaps, because a RegRoots value cast to an integer is the
// index into State::hives, whose size is taken from here. A new hive must be added in both places.
constexpr std::array kRoots = {RegRoots::LocalMachine, RegRoots::ClassesRoot,
                               RegRoots::CurrentUser, RegRoots::CurrentConfig, RegRoots::Users};

// Key names compare without regard to letter case, as the registry's do.
struct CaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) {
                                                return fold_key_char(x) < fold_key_char(y);
                                            });
    }
};

// Copies the parts into strings of their own, since an OpenKey keeps them long after the caller's
// path may be gone.
std::vector<std::string> split(std::string_view path) {
    auto views = split_key_path(path);
    return {views.begin(), views.end()};
}

// One key. It owns its children, so erasing an entry of `keys` frees the whole branch below it.
struct Node {
    std::map<std::string, std::unique_ptr<Node>, CaseLess> keys;
    std::vector<std::pair<std::string, RegValue>> values;  // in the order they were first set
    bool delete_denied = false;

    auto find_value(std::string_view name) {
        return std::find_if(values.begin(), values.end(),
                            [&](const auto& v) { return same_key_name(v.first, name); });
    }
    // The iterator holds only until `values` next changes, so callers use it at once, under the
    // lock.
    auto existing_value(std::string_view name) {
        auto it = find_value(name);
        if (it == values.end()) {
            throw RegistryNotFoundError("Value \"" + std::string(name) + "\" not found.");
        }
        return it;
    }
};

// What a handle stands for. The path is looked up again on each use; a Node pointer kept here
// would dangle after the next load().
struct OpenKey {
    RegRoots root;
    std::vector<std::string> parts;
    bool writable;
};

[[noreturn]] void access_denied(const std::string& what) {
    throw OSError(what + ": Access is denied.", EACCES);
}

// Bytes become an array of numbers and empty data becomes null, so value_from_json can tell the
// kinds apart by JSON type alone.
json data_to_json(const RegData& data) {
    if (const auto* n = std::get_if<std::uint32_t>(&data)) return *n;
    if (const auto* s = std::get_if<std::string>(&data)) return *s;
    if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&data)) return *b;
    return nullptr;
}

// Data that is neither an unsigned number, a string nor an array leaves v.data empty, which only
// NONE accepts. Type 4 with data null therefore ends in a ValueError from check_value_data.
RegValue value_from_json(const json& j) {
    RegValue v;
    const auto type = j.at("type").get<std::uint32_t>();
    // The enum runs from 0 to INTEGER (4) without gaps, so this one bound covers the cast below.
    if (type > static_cast<std::uint32_t>(RegValueType::INTEGER)) {
        throw ValueError("Unknown registry value type " + std::to_string(type));
    }
    v.type = static_cast<RegValueType>(type);
    const json& data = j.at("data");
    if (data.is_number_unsigned()) v.data = data.get<std::uint32_t>();
    else if (data.is_string()) v.data = data.get<std::string>();
    else if (data.is_array()) v.data = data.get<std::vector<std::uint8_t>>();
    check_value_data(v.type, v.data);
    return v;
}

json node_to_json(const Node& node) {
    json keys = json::object();
    for (const auto& [name, child] : node.keys) keys[name] = node_to_json(*child);
    json values = json::array();
    for (const auto& [name, value] : node.values) {
        values.push_back({{"name", name},
                          {"type", static_cast<std::uint32_t>(value.type)},
                          {"data", data_to_json(value.data)}});
    }
    json out = {{"keys", std::move(keys)}, {"values", std::move(values)}};
    // Written only when set; node_from_json reads an absent flag as false.
    if (node.delete_denied) out["delete_denied"] = true;
    return out;
}

// Iterative: a file written by hand may nest deeply.
std::unique_ptr<Node> node_from_json(const json& top) {
    auto root = std::make_unique<Node>();
    // Work still to do: a JSON object paired with the node to fill from it. Children are pushed as
    // their parent is read, so the order of filling differs from the file's, which does not matter
    // as `keys` sorts itself.
    std::vector<std::pair<const json*, Node*>> stack{{&top, root.get()}};
    while (!stack.empty()) {
        // Taken by copy, because pop_back destroys the entry and emplace_back below may move the
        // vector's storage.
        auto [j, node] = stack.back();
        stack.pop_back();
        node->delete_denied = j->value("delete_denied", false);
        for (const auto& v : j->value("values", json::array())) {
            node->values.emplace_back(v.at("name").get<std::string>(), value_from_json(v));
        }
        if (auto it = j->find("keys"); it != j->end()) {
            for (const auto& [name, child] : it->items()) {
                auto made = std::make_unique<Node>();
                stack.emplace_back(&child, made.get());
                node->keys.emplace(name, std::move(made));
            }
        }
    }
    return root;
}

}  // namespace

// All shared data of a MemoryRegistry. The helpers here do not lock; the public methods take
// `mutex` first and hold it to the end. As std::mutex is not recursive, a public method must not
// call another one.
struct MemoryRegistry::State {
    std::mutex mutex;
    fs::path file;
    std::array<std::unique_ptr<Node>, kRoots.size()> hives;
    std::map<KeyHandle, OpenKey> open;
    // Starts at 1, so 0, the initial handle_ of a RegKey, is not given out.
    KeyHandle next_handle = 1;

    // No hive is ever null, which hive() relies on when it dereferences.
    State() {
        for (auto& h : hives) h = std::make_unique<Node>();
    }

    Node& hive(RegRoots root) { return *hives[static_cast<std::size_t>(root)]; }

    // Empty `parts` give the hive's own node; null means that some part of the path is missing.
    // The pointer holds until the next load() or deletion.
    Node* find(RegRoots root, const std::vector<std::string>& parts) {
        Node* node = &hive(root);
        for (const auto& part : parts) {
            auto it = node->keys.find(part);
            if (it == node->keys.end()) return nullptr;
            node = it->second.get();
        }
        return node;
    }

    std::string describe(RegRoots root, const std::vector<std::string>& parts) const {
        std::string out(root_name(root));
        for (const auto& p : parts) out += "\\" + p;
        return out;
    }

    OpenKey& handle(KeyHandle key) {
        auto it = open.find(key);
        if (it == open.end()) throw OSError("The registry handle is invalid.", EBADF);
        return it->second;
    }

    // Walks the handle's path afresh. If the key was deleted meanwhile, by this or another
    // process, the handle is still known but its node is not, hence a plain OSError and not
    // RegistryNotFoundError. A key created again at the same path makes the handle work again.
    Node& node_of(KeyHandle key) {
        auto& k = handle(key);
        Node* node = find(k.root, k.parts);
        if (!node) {
            throw OSError(describe(k.root, k.parts) + ": the key has been deleted.", ENOENT);
        }
        return *node;
    }

    // The access asked for at opening is checked before the key is looked up, so a read-only
    // handle to a deleted key reports access denied.
    Node& writable_node_of(KeyHandle key) {
        auto& k = handle(key);
        if (!k.writable) access_denied(describe(k.root, k.parts));
        return node_of(key);
    }

    KeyHandle add_handle(RegRoots root, std::vector<std::string> parts, bool writable) {
        const KeyHandle h = next_handle++;
        open.emplace(h, OpenKey{root, std::move(parts), writable});
        return h;
    }

    // Without a file the trees in memory are the registry and stay as they are; the same holds
    // while the file does not exist.
    void load() {
        if (file.empty()) return;
        std::ifstream in(file, std::ios::binary);
        if (!in) return;  // nothing saved yet
        try {
            const json j = json::parse(in);
            // Built aside and moved into `hives` only once all five are read, so a file that fails
            // to parse leaves the old trees in place. A hive absent from the file comes out empty,
            // not null.
            std::array<std::unique_ptr<Node>, kRoots.size()> loaded;
            for (auto root : kRoots) {
                auto it = j.find(std::string(root_name(root)));
                loaded[static_cast<std::size_t>(root)] =
                    it == j.end() ? std::make_unique<Node>() : node_from_json(*it);
            }
            hives = std::move(loaded);
        } catch (const json::exception& e) {
            throw OSError("The registry file " + file.string() + " is not valid: " + e.what(),
                          EINVAL);
        }
    }

    // Replaced at once, so that a reader never sees half a file.
    void save() {
        if (file.empty()) return;
        json j = json::object();
        for (auto root : kRoots) j[std::string(root_name(root))] = node_to_json(hive(root));
        utils::write_file_atomically(file, j.dump(1));
    }
};

MemoryRegistry::MemoryRegistry(fs::path file) : state_(std::make_unique<State>()) {
    state_->file = std::move(file);
}

MemoryRegistry::~MemoryRegistry() = default;

KeyHandle MemoryRegistry::open_key(RegRoots root, std::string_view path, bool writable) {
    std::lock_guard lock(state_->mutex);
    state_->load();
    auto parts = split(path);
    if (!state_->find(root, parts)) {
        throw RegistryNotFoundError(state_->describe(root, parts) +
                                    ": The system cannot find the file specified.");
    }
    return state_->add_handle(root, std::move(parts), writable);
}

// Walks down from the hive and adds whatever parts are missing. Existing keys keep their spelling:
// with "Software" present, creating `SOFTWARE\App` adds "App" below "Software". The file is
// rewritten only if a key was added.
KeyHandle MemoryRegistry::create_key(RegRoots root, std::string_view path, bool writable) {
    std::lock_guard lock(state_->mutex);
    state_->load();
    auto parts = split(path);
    Node* node = &state_->hive(root);
    bool changed = false;
    for (const auto& part : parts) {
        auto it = node->keys.find(part);
        if (it == node->keys.end()) {
            it = node->keys.emplace(part, std::make_unique<Node>()).first;
            changed = true;
        }
        node = it->second.get();
    }
    if (changed) state_->save();
    return state_->add_handle(root, std::move(parts), writable);
}

void MemoryRegistry::close_key(KeyHandle key) noexcept {
    std::lock_guard lock(state_->mutex);
    // An unknown or already closed handle erases nothing. The trees are not touched, so there is
    // no load or save.
    state_->open.erase(key);
}

void MemoryRegistry::delete_key(RegRoots root, std::string_view path) {
    std::lock_guard lock(state_->mutex);
    state_->load();
    auto parts = split(path);
    // Taken before pop_back below, so that messages name the whole path and not the parent's.
    const auto name = state_->describe(root, parts);
    // A hive has no parent to be erased from.
    if (parts.empty()) access_denied(name);
    const std::string last = parts.back();
    parts.pop_back();
    if (Node* parent = state_->find(root, parts)) {
        if (auto it = parent->keys.find(last); it != parent->keys.end()) {
            // Subkeys block the deletion, so a tree must be removed from its deepest keys upwards.
            // A key marked delete_denied thereby keeps its ancestors too.
            if (!it->second->keys.empty() || it->second->delete_denied) access_denied(name);
            parent->keys.erase(it);
            state_->save();
            return;
        }
    }
    throw RegistryNotFoundError(name + ": The system cannot find the file specified.");
}

RegValue MemoryRegistry::query_value(KeyHandle key, std::string_view name) {
    std::lock_guard lock(state_->mutex);
    state_->load();
    return state_->node_of(key).existing_value(name)->second;
}

void MemoryRegistry::set_value(KeyHandle key, std::string_view name, const RegValue& value) {
    // Checked ahead of the lock and the load, so mismatched data changes nothing.
    check_value_data(value.type, value.data);
    std::lock_guard lock(state_->mutex);
    state_->load();
    Node& node = state_->writable_node_of(key);
    if (auto it = node.find_value(name); it != node.values.end()) {
        // Only the value is replaced; its place in the list and the first spelling of its name
        // remain. Setting "PATH" over "Path" still enumerates as "Path".
        it->second = value;
    } else {
        node.values.emplace_back(std::string(name), value);
    }
    state_->save();
}

void MemoryRegistry::delete_value(KeyHandle key, std::string_view name) {
    std::lock_guard lock(state_->mutex);
    state_->load();
    Node& node = state_->writable_node_of(key);
    node.values.erase(node.existing_value(name));
    state_->save();
}

// Subkeys come in case-folded order ("alpha" before "Beta"), not in order of creation. An index is
// only a position at this moment: once the key at 0 is deleted, the one that was at 1 answers to
// 0, so deleting while counting upwards skips keys.
std::optional<std::string> MemoryRegistry::enum_key(KeyHandle key, std::size_t index) {
    std::lock_guard lock(state_->mutex);
    state_->load();
    Node& node = state_->node_of(key);
    if (index >= node.keys.size()) return std::nullopt;
    return std::next(node.keys.begin(), static_cast<std::ptrdiff_t>(index))->first;
}

std::optional<std::pair<std::string, RegValue>> MemoryRegistry::enum_value(KeyHandle key,
                                                                          std::size_t index) {
    std::lock_guard lock(state_->mutex);
    state_->load();
    Node& node = state_->node_of(key);
    if (index >= node.values.size()) return std::nullopt;
    return node.values[index];
}

RegKeyInfo MemoryRegistry::query_info(KeyHandle key) {
    std::lock_guard lock(state_->mutex);
    state_->load();
    Node& node = state_->node_of(key);
    return {node.keys.size(), node.values.size()};
}

// The mark is saved with the key, so other processes using the same file meet it too. It affects
// delete_key alone; values can still be changed.
void MemoryRegistry::set_delete_denied(RegRoots root, std::string_view path, bool denied) {
    std::lock_guard lock(state_->mutex);
    state_->load();
    auto parts = split(path);
    Node* node = state_->find(root, parts);
    if (!node) throw RegistryNotFoundError(state_->describe(root, parts) + " not found.");
    node->delete_denied = denied;
    state_->save();
}

namespace {
// No file named by the hook gives an empty path, which keeps the registry in memory only.
fs::path test_registry_file() { return test_hooks::registry_file().value_or(fs::path()); }
}  // namespace

// Built on the first call, once even if threads race for it, and not destroyed, so destructors of
// static objects can still close their keys.
RegistryBackend& default_registry() {
    static auto* registry = new MemoryRegistry(test_registry_file());  // lives until exit
    return *registry;
}

}  // namespace lexivore::platforms::win32
