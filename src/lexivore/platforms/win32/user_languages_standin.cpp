/*
 * Plays the user's language list and the per-thread language setting from memory. The getter packs
 * the list given at construction into one block of null-ended names; the setter unpacks such a
 * block and files it under the calling thread's id, where thread_languages() finds it. The mutex
 * guards that map, not the getter's list.
 */
#include "lexivore/platforms/win32/user_languages_standin.h"

namespace lexivore::platforms::win32 {

bool UserLanguagesStandin::GetUserPreferredUILanguages(unsigned long flags, unsigned long* count,
                                                       char16_t* buffer,
                                                       unsigned long* buffer_size) {
    if ((flags & MUI_LANGUAGE_NAME) == 0 || count == nullptr || buffer_size == nullptr) return false;
    // Two names, de and fr, give de\0fr\0\0: seven units, the last one closing the list.
    std::u16string all;
    for (const auto& l : user_languages_) {
        all += l;
        all += u'\0';
    }
    all += u'\0';
    *count = static_cast<unsigned long>(user_languages_.size());
    // A null buffer asks for the size only, in char16_t units with the closing null included.
    if (buffer == nullptr) {
        *buffer_size = static_cast<unsigned long>(all.size());
        return true;
    }
    if (*buffer_size < all.size()) return false;  // ERROR_INSUFFICIENT_BUFFER
    std::copy(all.begin(), all.end(), buffer);
    *buffer_size = static_cast<unsigned long>(all.size());
    return true;
}

bool UserLanguagesStandin::SetThreadPreferredUILanguages(unsigned long flags,
                                                         const char16_t* buffer,
                                                         unsigned long* count) {
    std::lock_guard lock(mutex_);
    // The flag is cleared as it is read, so one request fails one call, even one with bad
    // arguments.
    if (std::exchange(fail_next_set_, false)) return false;
    if ((flags & MUI_LANGUAGE_NAME) == 0 || buffer == nullptr) return false;
    std::vector<std::u16string> names;
    // An empty name ends the walk.
    for (const char16_t* p = buffer; *p != u'\0';) {
        std::u16string name(p);
        p += name.size() + 1;
        names.push_back(std::move(name));
    }
    if (count != nullptr && *count != names.size()) return false;
    thread_languages_[std::this_thread::get_id()] = std::move(names);
    return true;
}

std::vector<std::u16string> UserLanguagesStandin::thread_languages() const {
    std::lock_guard lock(mutex_);
    const auto it = thread_languages_.find(std::this_thread::get_id());
    return it == thread_languages_.end() ? std::vector<std::u16string>{} : it->second;
}

}  // namespace lexivore::platforms::win32
