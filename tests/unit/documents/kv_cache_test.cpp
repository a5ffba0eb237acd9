/*
 * Exercises a persistent key-value cache in temporary folders: stamps that validate entries,
 * writes suspended per thread, eviction by read count, and storage that cannot be used. A lookup
 * succeeds only when both key and stamp match, and trouble with the store shows up as a miss or a
 * refused write. Tests that count entries start from a new folder, since entries outlive the cache
 * object.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "lexivore/document/kv_cache.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

using document::KeyValueCache;

TEST(KeyValueCache, ValuesHoldOnlyWithTheirStamp) {
    // Neither nested folder exists yet, so the cache has to create the whole path.
    const auto folder = make_temp_dir("kv") / "nested" / "cache";
    KeyValueCache cache(folder);
    ASSERT_TRUE(cache.is_available());
    EXPECT_FALSE(cache.get("k", "1"));
    // The explicit length keeps the zero byte inside the value, which shows that values are stored
    // as binary.
    EXPECT_TRUE(cache.set("k", std::string("v\0w", 3), "1"));
    EXPECT_EQ(cache.get("k", "1"), std::string("v\0w", 3));
    EXPECT_FALSE(cache.get("k", "2"));
    // A new stamp replaces the entry under the same key, so the size below stays 1.
    EXPECT_TRUE(cache.set("k", "new", "2"));
    EXPECT_FALSE(cache.get("k", "1"));
    EXPECT_EQ(cache.get("k", "2"), "new");
    EXPECT_EQ(cache.size(), 1u);

    // Another process's view of the same folder.
    KeyValueCache other(folder);
    EXPECT_EQ(other.get("k", "2"), "new");
    EXPECT_TRUE(other.remove("k"));
    // The removal made through the other object is seen here, so this one cannot be answering from
    // a private copy.
    EXPECT_FALSE(cache.get("k", "2"));
}

TEST(KeyValueCache, SuspendedWritesStoreNothingOnThatThreadOnly) {
    KeyValueCache cache(make_temp_dir("kv"));
    ASSERT_TRUE(cache.set("kept", "v", "1"));
    {
        document::CacheWritesSuspended outer;
        {
            document::CacheWritesSuspended inner;
        }
        EXPECT_FALSE(cache.set("new", "v", "1"));  // still suspended after the inner scope
        EXPECT_EQ(cache.get("kept", "1"), "v");    // reads go on
        std::thread other([&] { EXPECT_TRUE(cache.set("elsewhere", "v", "1")); });
        other.join();
    }
    EXPECT_TRUE(cache.set("new", "v", "1"));
    // The three entries are kept, elsewhere and new; the refused write left no trace.
    EXPECT_EQ(cache.size(), 3u);
}

TEST(KeyValueCache, EvictsTheLeastFrequentlyReadFirst) {
    KeyValueCache cache(make_temp_dir("kv"), {.size_limit = 100});
    const std::string forty(40, 'x');
    ASSERT_TRUE(cache.set("a", forty, "s"));
    ASSERT_TRUE(cache.set("b", forty, "s"));
    EXPECT_TRUE(cache.get("a", "s"));
    EXPECT_TRUE(cache.get("a", "s"));
    EXPECT_TRUE(cache.get("b", "s"));
    // Three values of 40 bytes make 120, over the limit of 100, and dropping one brings the volume
    // to 80. The new entry survives although it has not been read yet.
    ASSERT_TRUE(cache.set("c", forty, "s"));  // over the cap: b was read less often than a
    EXPECT_TRUE(cache.get("a", "s"));
    EXPECT_FALSE(cache.get("b", "s"));
    EXPECT_TRUE(cache.get("c", "s"));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.volume(), 80u);

    // A value above the cap is refused and evicts nothing.
    EXPECT_FALSE(cache.set("huge", std::string(101, 'x'), "s"));
    EXPECT_EQ(cache.size(), 2u);
}

TEST(KeyValueCache, FailuresAreMisses) {
    const auto dir = make_temp_dir("kv");
    const auto blocked = write_file(dir / "blocked", "a file, not a folder");
    KeyValueCache cache(blocked);
    EXPECT_FALSE(cache.is_available());
    EXPECT_FALSE(cache.set("k", "v", "1"));
    EXPECT_FALSE(cache.get("k", "1"));
    EXPECT_EQ(cache.size(), 0u);

    // A damaged store is replaced by a new one.
    write_file(dir / "damaged" / "cache.sqlite", std::string(4096, '\x42'));
    KeyValueCache damaged(dir / "damaged");
    ASSERT_TRUE(damaged.is_available());
    EXPECT_TRUE(damaged.set("k", "v", "1"));
    EXPECT_EQ(damaged.get("k", "1"), "v");
}

}  // namespace
}  // namespace lexivore::testing
