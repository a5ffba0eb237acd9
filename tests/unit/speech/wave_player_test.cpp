#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "lexivore/speechdriver/wave_player.h"
#include "support/log_capture.h"
#include "support/test_wave_out.h"

namespace lexivore::speechdriver {
namespace {

// 22050 Hz mono 16 bits: 100 ms are 4410 bytes.
constexpr std::size_t k100ms = 4410;
const std::string chunk100(k100ms, '\x01');

struct WavePlayerTest : ::testing::Test {
    std::shared_ptr<testing::TestWaveOut> out = std::make_shared<testing::TestWaveOut>();
    void SetUp() override { set_wave_out_backend(out); }
    void TearDown() override { set_wave_out_backend(nullptr); }
};

// Waits (without a time limit: ctest ends a hung test) until `done` holds.
template <class F>
void eventually(F&& done) {
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST_F(WavePlayerTest, BufferedPlayerGathersMoreThanTheMinimum) {
    WavePlayer player(1, 22050, 16, WAVE_MAPPER, false, true);
    EXPECT_EQ(player.min_buffer_size(), 13230u);
    for (int i = 0; i < 3; ++i) player.feed(chunk100);
    EXPECT_TRUE(out->write_sizes().empty());  // exactly 300 ms is not more than the minimum
    player.feed(chunk100);
    EXPECT_EQ(out->write_sizes(), (std::vector<std::size_t>{4 * k100ms}));

    // A chunk with an action is written at once, with what was gathered before it; the action
    // runs once it has played.
    int done = 0;
    player.feed(chunk100);
    out->play_all();
    player.feed(chunk100, [&] { ++done; });
    EXPECT_EQ(out->write_sizes().back(), 2 * k100ms);
    EXPECT_EQ(done, 0);
    out->play_all();
    player.idle();
    EXPECT_EQ(done, 1);
}

TEST_F(WavePlayerTest, StopReleasesAWaitingProducerWithoutItsAction) {
    WavePlayer player(1, 22050, 16);
    std::atomic<int> done{0};
    std::promise<void> returned;
    std::thread producer([&] {
        player.feed(chunk100, [&] { ++done; });
        player.feed(chunk100, [&] { ++done; });  // waits for the first chunk, which never plays
        returned.set_value();
    });
    eventually([&] { return out->write_sizes().size() == 2; });
    player.stop();
    returned.get_future().wait();
    producer.join();
    EXPECT_EQ(done, 0);

    // The next feed plays normally.
    player.feed(chunk100, [&] { ++done; });
    out->play_all();
    player.idle();
    EXPECT_EQ(done, 1);
}

TEST_F(WavePlayerTest, AWriteDuringStopIsSkippedAndLeavesNothingPending) {
    WavePlayer player(1, 22050, 16);
    std::atomic<bool> stop_done{false};
    std::atomic<bool> finished{false};
    std::thread producer([&] {
        player.feed(chunk100);
        // Keeps writing while the stop runs; none of these may hang, whatever the timing.
        while (!stop_done) player.feed(chunk100);
        player.feed(chunk100);
        finished = true;
    });
    eventually([&] { return out->write_sizes().size() >= 2; });
    player.stop();
    stop_done = true;
    // From here on the device plays whatever it is given.
    eventually([&] {
        out->play_all();
        return finished.load();
    });
    producer.join();
    out->play_all();
    player.idle();
    player.close();
    SUCCEED();
}

TEST_F(WavePlayerTest, FailuresAreRetriedOnceAndRecovered) {
    testing::LogCapture log("speechdriver");
    WavePlayer player(1, 22050, 16, std::string("No such speakers"));
    EXPECT_EQ(player.output_device_id(), WAVE_MAPPER);  // a name no device has
    EXPECT_EQ(player.output_device_name(), "Test mapper");

    out->fail_next("write");
    int done = 0;
    EXPECT_TRUE(player.feed(chunk100, [&] { ++done; }));
    EXPECT_TRUE(log.contains("Error during feed. Resetting the device."));
    EXPECT_EQ(out->opens(), 2);

    // The second failure loses the chunk and its action; playback goes on.
    {
        std::lock_guard lock(out->mutex);
        out->failing = {"write"};
    }
    out->play_all();
    player.sync();
    out->fail_next("write");
    out->fail_next("open");
    EXPECT_FALSE(player.feed(chunk100, [&] { done += 10; }));
    EXPECT_TRUE(isInError());

    // A failing action does not stop later chunks.
    player.feed(chunk100, [] { throw std::runtime_error("onDone fails"); });
    out->play_all();
    player.feed(chunk100, [&] { done += 1000; });
    EXPECT_TRUE(log.contains("Error calling onDone"));

    // A stop whose reset fails closes the device; the next feed reopens it and plays.
    out->fail_next("reset");
    player.stop();
    EXPECT_FALSE(out->is_open());
    player.feed(chunk100, [&] { done += 100; });
    EXPECT_TRUE(out->is_open());
    out->play_all();
    player.idle();
    EXPECT_EQ(done, 101);  // the action pending at the failed stop is dropped
    EXPECT_FALSE(isInError());
}

TEST_F(WavePlayerTest, IdleClosesWhenAskedAndDevicesAreNamed) {
    EXPECT_EQ(getOutputDeviceNames(),
              (std::vector<std::string>{"Test mapper", "Speakers", "Headphones"}));
    EXPECT_EQ(outputDeviceNameToID("Headphones"), 1);
    EXPECT_THROW(outputDeviceNameToID("Nothing"), LookupError);
    EXPECT_EQ(outputDeviceNameToID("Nothing", true), WAVE_MAPPER);
    EXPECT_THROW(outputDeviceIDToName(7), LookupError);

    WavePlayer player(1, 22050, 16, 1, true);
    EXPECT_EQ(player.output_device_name(), "Headphones");
    player.feed(chunk100);
    out->play_all();
    player.idle();
    EXPECT_FALSE(out->is_open());
    player.feed(chunk100);
    EXPECT_TRUE(out->is_open());
    player.stop();  // a stop on a player whose device is open drops what is queued
    player.close();
    EXPECT_FALSE(out->is_open());
    player.stop();  // and on a closed device does nothing
}

TEST_F(WavePlayerTest, NoDeviceAtAll) {
    testing::LogCapture log("speechdriver");
    out->fail_next("open");
    EXPECT_THROW(WavePlayer(1, 22050, 16), WaveOutError);
    EXPECT_TRUE(log.contains("Unable to open WAVE_MAPPER device, there may be no audio devices."));
    EXPECT_TRUE(isInError());
}

}  // namespace
}  // namespace lexivore::speechdriver
