// A stand-in for the two Windows user-language calls: the user's languages are a list it is
// given, and each thread keeps the languages last set for it. For tests; never used at run time.
#pragma once

#include <map>
#include <utility>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lexivore/platforms/win32/user_languages.h"

namespace lexivore::platforms::win32 {

class UserLanguagesStandin : public UserLanguagesApi {
public:
    explicit UserLanguagesStandin(std::vector<std::u16string> user_languages = {})
        : user_languages_(std::move(user_languages)) {}

    bool GetUserPreferredUILanguages(unsigned long flags, unsigned long* count, char16_t* buffer,
                                     unsigned long* buffer_size) override;
    bool SetThreadPreferredUILanguages(unsigned long flags, const char16_t* buffer,
                                       unsigned long* count) override;

    // The languages last set for the calling thread.
    std::vector<std::u16string> thread_languages() const;
    // Makes the next SetThreadPreferredUILanguages fail.
    void fail_next_set() { fail_next_set_ = true; }

private:
    std::vector<std::u16string> user_languages_;
    mutable std::mutex mutex_;
    std::map<std::thread::id, std::vector<std::u16string>> thread_languages_;
    bool fail_next_set_ = false;
};

}  // namespace lexivore::platforms::win32
