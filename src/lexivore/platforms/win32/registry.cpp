/*
 * Wraps registry keys in RegKey objects that each own at most one open handle and reach the
 * registry through a RegistryBackend, the default one when none is given. A key keeps its root and
 * full path besides the handle, so it can be checked, recreated or deleted by path. Value and
 * listing calls go through handle(), which throws once the key is closed. Deletion runs through
 * delete_tree from the leaves upwards and reports everything that stayed in one
 * RegistryDeleteError.
 */
#include "lexivore/platforms/win32/registry.h"

#include <algorithm>
#include <cerrno>

namespace lexivore::platforms::win32 {

namespace {

// Only the ends are trimmed: "\A\B\" becomes "A\B", and separators inside the path stay as they
// are.
std::string_view trim_separators(std::string_view path) {
    while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
    while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    return path;
}

// An empty side adds no separator, so a child of the root gets a path without a leading backslash.
std::string join(std::string_view parent, std::string_view child) {
    child = trim_separators(child);
    if (parent.empty()) return std::string(child);
    if (child.empty()) return std::string(parent);
    return std::string(parent) + "\\" + std::string(child);
}

std::string remaining_message(const std::vector<std::string>& keys) {
    std::string out = "Could not delete the registry keys:";
    for (const auto& k : keys) out += " " + k + ";";
    // Drops the semicolon after the last key. The list must not be empty, or the colon would go
    // instead; delete_subkey throws only when keys remain.
    out.pop_back();
    return out;
}

// Children are listed before any is deleted: enumerating by index while deleting skips keys.
void delete_tree(RegistryBackend& backend, RegRoots root, const std::string& path,
                 std::vector<std::string>& remaining) {
    std::vector<std::string> children;
    try {
        const KeyHandle key = backend.open_key(root, path, false);
        try {
            for (std::size_t i = 0;; ++i) {
                auto name = backend.enum_key(key, i);
                if (!name) break;
                children.push_back(std::move(*name));
            }
        } catch (...) {
            // The handle is closed on the failure path too, and in both cases before the
            // recursion, so open handles do not pile up with the depth of the tree.
            backend.close_key(key);
            throw;
        }
        backend.close_key(key);
    } catch (const RegistryNotFoundError&) {
        return;  // already gone
    } catch (const OSError&) {
        // Unlistable: try the key itself below, which reports it if it stays.
    }
    // Children go first, so each has been deleted or recorded before its parent is tried.
    for (const auto& child : children) delete_tree(backend, root, join(path, child), remaining);
    try {
        backend.delete_key(root, path);
    } catch (const RegistryNotFoundError&) {
    } catch (const OSError&) {
        // A failure is recorded instead of thrown, so the walk goes on and deletes whatever else
        // it can.
        remaining.push_back(std::string(root_name(root)) + "\\" + path);
    }
}

}  // namespace

// The base class is initialised first, so the message is built before the list is moved into the
// member.
RegistryDeleteError::RegistryDeleteError(std::vector<std::string> remaining_keys)
    : OSError(remaining_message(remaining_keys), EACCES), remaining_(std::move(remaining_keys)) {}

RegKey::RegKey(RegRoots root, std::string_view path, bool writable, bool ensure_created,
               RegistryBackend* backend)
    : backend_(backend ? backend : &default_registry()),
      root_(root),
      path_(trim_separators(path)),
      writable_(writable),
      ensure_created_(ensure_created) {
    // Only a missing key leads to creation or the clearer message; other errors, such as denied
    // access, reach the caller unchanged.
    try {
        handle_ = backend_->open_key(root_, path_, writable_);
    } catch (const RegistryNotFoundError&) {
        if (!ensure_created_) {
            throw RegistryNotFoundError("Registry key " + full_path() + " not found.");
        }
        handle_ = backend_->create_key(root_, path_, writable_);
    }
}

// The child is opened by its joined path from the root, not through the parent's handle, so this
// works even when the parent is closed.
RegKey::RegKey(const RegKey& parent, std::string_view path, bool writable, bool ensure_created)
    : RegKey(parent.root_, join(parent.path_, path), writable, ensure_created, parent.backend_) {}

// The source is left with handle 0, which its destructor takes as closed, so the handle is not
// closed twice.
RegKey::RegKey(RegKey&& other) noexcept
    : backend_(other.backend_),
      root_(other.root_),
      path_(std::move(other.path_)),
      writable_(other.writable_),
      ensure_created_(other.ensure_created_),
      handle_(std::exchange(other.handle_, 0)) {}

RegKey& RegKey::operator=(RegKey&& other) noexcept {
    if (this != &other) {
        // The old handle must be closed while backend_ still points to the backend that opened it.
        close();
        backend_ = other.backend_;
        root_ = other.root_;
        path_ = std::move(other.path_);
        writable_ = other.writable_;
        ensure_created_ = other.ensure_created_;
        handle_ = std::exchange(other.handle_, 0);
    }
    return *this;
}

RegKey::~RegKey() { close(); }

std::string RegKey::full_path() const {
    std::string out(root_name(root_));
    if (!path_.empty()) out += "\\" + path_;
    return out;
}

// The member is zeroed before the backend is called, so closing again does nothing.
void RegKey::close() noexcept {
    if (handle_ != 0) backend_->close_key(std::exchange(handle_, 0));
}

KeyHandle RegKey::handle() const {
    if (handle_ == 0) throw OSError("The registry key " + full_path() + " is closed.", EBADF);
    return handle_;
}

// Opens a second, read-only handle by path, so it also answers for a closed key. Any OSError gives
// false, not just a missing key.
bool RegKey::exists() const {
    try {
        backend_->close_key(backend_->open_key(root_, path_, false));
        return true;
    } catch (const OSError&) {
        return false;
    }
}

std::size_t RegKey::num_subkeys() const { return backend_->query_info(handle()).num_subkeys; }
std::size_t RegKey::num_values() const { return backend_->query_info(handle()).num_values; }

RegKey RegKey::get_parent_key(bool writable) const {
    return RegKey(root_, "", writable, false, backend_);
}

void RegKey::create() {
    // The new handle is obtained before the old one is closed: if creation throws, the key keeps
    // the handle it had.
    const KeyHandle made = backend_->create_key(root_, path_, writable_);
    close();
    handle_ = made;
}

RegKey RegKey::create_subkey(std::string_view name) const {
    return RegKey(*this, name, writable_, true);
}

RegData RegKey::get_value(std::string_view name) const {
    return backend_->query_value(handle(), name).data;
}

void RegKey::set_value(std::string_view name, const RegData& data, RegValueType type) {
    backend_->set_value(handle(), name, RegValue{type, data});
}

void RegKey::delete_value(std::string_view name) { backend_->delete_value(handle(), name); }

// Compares whole path components, so "A\B\C" lies below "A\B" but "A\BC" does not. A key is not
// its own subkey, and the size check also keeps std::equal within the longer path.
bool RegKey::is_subkey(const RegKey& other) const {
    if (other.root_ != root_) return false;
    const auto mine = split_key_path(path_);
    const auto theirs = split_key_path(other.path_);
    return theirs.size() > mine.size() &&
           std::equal(mine.begin(), mine.end(), theirs.begin(), same_key_name);
}

void RegKey::delete_subkey(std::string_view name) {
    std::optional<RegKey> subkey;
    try {
        // Opening with creation off turns a missing subkey into an error here; delete_tree would
        // silently accept it as already gone.
        subkey.emplace(*this, name, true, false);
    } catch (const RegistryNotFoundError&) {
        throw RegistryNotFoundError("Subkey " + std::string(name) + " not found.");
    }
    delete_subkey(*subkey);
}

void RegKey::delete_subkey(const RegKey& key) {
    if (!is_subkey(key)) {
        throw ValueError(key.full_path() + " is not a subkey of " + full_path());
    }
    std::vector<std::string> remaining;
    // Works by path and leaves the handle held by `key` open; closing it is up to its owner.
    delete_tree(*backend_, root_, key.path_, remaining);
    if (!remaining.empty()) throw RegistryDeleteError(std::move(remaining));
}

void RegKey::delete_key_tree() {
    get_parent_key(true).delete_subkey(*this);
    // Reached only when the whole tree is gone. If the deletion throws, this key stays open.
    close();
}

std::vector<RegKey> RegKey::iter_subkeys(std::optional<bool> writable) const {
    // The names are collected before any subkey is opened. Without a `writable` argument the
    // subkeys take this key's own access mode.
    std::vector<std::string> names;
    for (std::size_t i = 0;; ++i) {
        auto name = backend_->enum_key(handle(), i);
        if (!name) break;
        names.push_back(std::move(*name));
    }
    std::vector<RegKey> keys;
    keys.reserve(names.size());
    for (const auto& name : names) keys.emplace_back(*this, name, writable.value_or(writable_));
    return keys;
}

std::vector<std::pair<std::string, RegData>> RegKey::iter_values() const {
    std::vector<std::pair<std::string, RegData>> values;
    for (std::size_t i = 0;; ++i) {
        auto value = backend_->enum_value(handle(), i);
        if (!value) break;
        values.emplace_back(std::move(value->first), std::move(value->second.data));
    }
    return values;
}

// The path is taken below the current user's SOFTWARE\Classes and the key is opened for writing:
// "Demo" gives "SOFTWARE\Classes\Demo".
LocalSoftware::LocalSoftware(std::string_view path, bool ensure_created, RegistryBackend* backend)
    : RegKey(RegRoots::CurrentUser, "SOFTWARE\\Classes\\" + std::string(path), true,
             ensure_created, backend) {}

}  // namespace lexivore::platforms::win32
