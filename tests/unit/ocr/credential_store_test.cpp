// The OCR secrets: kept in the credential store (the test builds' JSON file), moved out of the
// configuration file on first read, kept in the file when the store fails, never logged.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "lexivore/config/config_provider.h"
#include "lexivore/errors.h"
#include "lexivore/ocr_engines/credential_store.h"
#include "support/log_capture.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

namespace fs = std::filesystem;
using namespace lexivore::ocr_engines;

// The store is picked once per process, by whichever test reads a secret first: every test of
// this program gets this file before any of them runs, and starts with it empty.
class CredentialFile : public ::testing::Environment {
  public:
    void SetUp() override { ::setenv("LEXIVORE_TEST_CREDENTIAL_FILE", path().c_str(), 1); }
    static const fs::path& path() {
        static const fs::path file = make_temp_dir("credentials") / "store.json";
        return file;
    }
};
class EmptyStoreForEachTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { fs::remove_all(CredentialFile::path()); }
};
[[maybe_unused]] const bool credential_file_set = [] {
    ::testing::AddGlobalTestEnvironment(new CredentialFile);
    ::testing::UnitTest::GetInstance()->listeners().Append(new EmptyStoreForEachTest);
    return true;
}();

class Secrets : public ::testing::Test {
  protected:
    void SetUp() override {
        store_file = CredentialFile::path();
        fs::remove_all(store_file);
        ini = make_temp_dir("conf") / "lexivore.ini";
        write_file(ini, "[ocr]\nbaidu_secret_key = s3cret-value\n");
        provider = std::make_shared<config::ConfigProvider>(ini);
        config::set_conf(provider);
    }
    void TearDown() override {
        config::set_conf(nullptr);
        fs::remove_all(store_file);
    }
    fs::path store_file;
    fs::path ini;
    std::shared_ptr<config::ConfigProvider> provider;
};

TEST_F(Secrets, AFileValueMovesIntoTheStoreOnFirstRead) {
    EXPECT_EQ(read_secret_setting("baidu_secret_key"), "s3cret-value");
    EXPECT_NE(read_file(store_file).find("s3cret-value"), std::string::npos);
    EXPECT_EQ(read_file(ini).find("s3cret-value"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(store_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // From the store now.
    EXPECT_EQ(read_secret_setting("baidu_secret_key"), "s3cret-value");
    EXPECT_EQ(read_secret_setting("vivo_nvdacn_pass"), "");
}

TEST_F(Secrets, AStoreThatFailsLeavesTheFileValueAndLogsNoSecret) {
    fs::create_directories(store_file);  // a store that cannot be read or written
    LogCapture log("ocr_engines");
    EXPECT_EQ(read_secret_setting("baidu_secret_key"), "s3cret-value");
    EXPECT_NE(read_file(ini).find("s3cret-value"), std::string::npos);
    EXPECT_THROW(save_secret_setting("baidu_secret_key", "new-secret"), RuntimeError);
    EXPECT_EQ(provider->get<std::string>("ocr", "baidu_secret_key"), "s3cret-value");
    ASSERT_FALSE(log.lines().empty());
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("new-secret"), std::string::npos) << line;
    }
}

TEST_F(Secrets, SavingWritesTheStoreAndEmptiesTheFileKey) {
    save_secret_setting("vivo_nvdacn_pass", "pa55");
    provider->save();
    EXPECT_EQ(read_secret_setting("vivo_nvdacn_pass"), "pa55");
    EXPECT_EQ(read_file(ini).find("pa55"), std::string::npos);
}

}  // namespace
}  // namespace lexivore::testing
