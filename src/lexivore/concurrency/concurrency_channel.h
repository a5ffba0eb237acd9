// The one-way link from a worker child to its parent. Every record is a frame: a 4-byte
// little-endian length, then a MessagePack array [kind, payload].
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <msgpack.hpp>

#include "lexivore/concurrency/concurrency_token.h"
#include "lexivore/errors.h"

namespace lexivore {

enum class QPResult : int {
    CANCELLED = -2,
    COMPLETED = -1,
    OK = 0,
    FAILED = 1,
    DEBUG = 2,
};

// The reader of a channel has gone; the writer should stop.
LEXIVORE_DEFINE_ERROR(ChannelClosedError, OSError);

namespace channel_detail {

inline constexpr std::uint32_t kMaxFrameSize = 512u << 20;

// Writes whole frames. The body is packed into a buffer that refers to large strings instead of
// copying them, and goes out with its length in one writev.
class FrameWriter {
public:
    using Buffer = msgpack::vrefbuffer;
    explicit FrameWriter(int fd = -1);
    Buffer& begin();
    // Writes the frame started with begin(); ChannelClosedError when the reader has gone. The
    // writing process ignores SIGPIPE (worker children do).
    void send();
    int fd() const { return fd_; }
    void set_fd(int fd) { fd_ = fd; }

private:
    int fd_;
    std::unique_ptr<Buffer> buffer_;
};

enum class ReadStatus { Frame, EndOfPipe, TimedOut, Woken };

// Reads frames from a pipe through one buffer.
class FrameReader {
public:
    explicit FrameReader(int fd = -1) { set_fd(fd); }
    // Waits for the next whole frame, until `deadline` if given. `wake_fd` (when >= 0) ends
    // the wait with Woken once it is readable, unless a whole frame is buffered already.
    ReadStatus next(std::string_view& frame,
                    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                    int wake_fd = -1);
    int fd() const { return fd_; }
    void set_fd(int fd);

private:
    bool buffered_frame(std::string_view& frame);
    ReadStatus fill();
    bool nonblocking_ = false;
    void reserve(std::size_t free_bytes);
    int fd_ = -1;
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    std::size_t start_ = 0;     // first byte not yet handed out
    std::size_t consumed_ = 0;  // end of the frame handed out last
};

}  // namespace channel_detail

class QPChannel {
public:
    // The payload's strings refer to the channel's buffer: use it before the next get().
    struct Record {
        QPResult kind;
        msgpack::object_handle payload;
    };

    // A new pipe and token; both ends belong to this object until they are released.
    static QPChannel create();
    // A channel over descriptors this object owns (-1 for an end it does not have).
    QPChannel(int read_fd, int write_fd, CancellationToken token);
    QPChannel(QPChannel&&) noexcept;
    QPChannel& operator=(QPChannel&&) noexcept;
    ~QPChannel();

    CancellationToken cancellation_token;

    // Parent: blocks until the next record; nothing at the end of the pipe.
    std::optional<Record> get();
    // As get(), bounded by `deadline` and woken by the token (see FrameReader::next).
    channel_detail::ReadStatus get(Record& record,
                                   std::optional<std::chrono::steady_clock::time_point> deadline,
                                   bool wake_on_cancellation);

    // Child side.
    template <class T>
    void push(const T& item) {
        send(QPResult::OK, [&](Packer& packer) { packer.pack(item); });
    }
    void cancel();
    void exception(std::string_view type, std::string_view message, std::string_view traceback);
    void log(std::string_view text);
    void done();

    int read_fd() const { return reader_.fd(); }
    int write_fd() const { return writer_.fd(); }
    void close_read_end();
    void close_write_end();
    // Closes both ends.
    void close();

private:
    using Packer = msgpack::packer<channel_detail::FrameWriter::Buffer>;
    template <class PackPayload>
    void send(QPResult kind, PackPayload&& pack_payload) {
        Packer packer(writer_.begin());
        packer.pack_array(2);
        packer.pack(static_cast<int>(kind));
        pack_payload(packer);
        writer_.send();
    }
    channel_detail::FrameReader reader_;
    channel_detail::FrameWriter writer_;
};

}  // namespace lexivore
