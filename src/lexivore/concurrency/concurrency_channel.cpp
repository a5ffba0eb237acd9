/*
 * Moves MessagePack records through a pipe as length-prefixed frames. On the sending side,
 * QPChannel packs a kind and a payload into the FrameWriter's buffer, and send() keeps writing
 * until the whole frame is out. On the receiving side, FrameReader gathers bytes until a frame is
 * complete and hands out a view into its own buffer, which get() unpacks in place. Descriptors are
 * owned by QPChannel, with -1 standing for an end that is absent or already closed.
 */
#include "lexivore/concurrency/concurrency_channel.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lexivore/concurrency/concurrency_errors.h"

namespace lexivore {

namespace channel_detail {

using Clock = std::chrono::steady_clock;

// Pieces of 4096 bytes or more are referenced and shorter ones are copied into 8192-byte chunks,
// so a long string must stay alive until send() returns.
FrameWriter::FrameWriter(int fd) : fd_(fd), buffer_(std::make_unique<Buffer>(4096, 8192)) {}

FrameWriter::Buffer& FrameWriter::begin() {
    buffer_->clear();
    return *buffer_;
}

void FrameWriter::send() {
    // One slot more than the body needs: the header goes first, so header and body leave together.
    std::vector<iovec> parts(1 + buffer_->vector_size());
    std::size_t body = 0;
    for (std::size_t i = 0; i < buffer_->vector_size(); ++i) {
        parts[i + 1] = buffer_->vector()[i];
        body += parts[i + 1].iov_len;
    }
    // Checked before the first byte goes out, so an oversized record leaves the pipe at a frame
    // boundary and the channel usable.
    if (body > kMaxFrameSize) throw ValueError("record too large for the worker channel");
    unsigned char header[4];
    // Lowest byte first: a body of 300 bytes gives 44, 1, 0, 0.
    for (int i = 0; i < 4; ++i) header[i] = static_cast<unsigned char>(body >> (8 * i));
    parts[0] = {header, sizeof header};
    std::size_t first = 0;
    while (first < parts.size()) {
        // writev refuses more than IOV_MAX parts, so a record with many pieces takes several
        // calls.
        const int count = static_cast<int>(std::min<std::size_t>(parts.size() - first, IOV_MAX));
        ssize_t n = ::writev(fd_, parts.data() + first, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) throw ChannelClosedError("the reader of the channel has gone", EPIPE);
            throw_os_error("write to the worker channel");
        }
        // Skip what was written, possibly ending inside a part.
        while (first < parts.size() && static_cast<std::size_t>(n) >= parts[first].iov_len) {
            // With parts of 4, 100 and 50 bytes and 60 written, the header is skipped, n drops to
            // 56, and the second part resumes at byte 56 with 44 left.
            n -= static_cast<ssize_t>(parts[first].iov_len);
            ++first;
        }
        if (first < parts.size()) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + n;
            parts[first].iov_len -= static_cast<std::size_t>(n);
        }
    }
}

// Makes room for free_bytes after size_, first by using the tail, then by sliding the unread bytes
// to the front, and last by growing. The latter two invalidate views handed out earlier.
void FrameReader::reserve(std::size_t free_bytes) {
    if (capacity_ - size_ >= free_bytes) return;
    const std::size_t live = size_ - start_;
    if (live + free_bytes <= capacity_) {
        std::memmove(data_.get(), data_.get() + start_, live);
    } else {
        // At least doubling keeps repeated growth cheap: with capacity 65536, 10000 live bytes and
        // 65536 wanted, the new capacity is 131072.
        const std::size_t capacity = std::max(capacity_ * 2, live + free_bytes);
        auto data = std::make_unique<char[]>(capacity);
        if (live) std::memcpy(data.get(), data_.get() + start_, live);
        data_ = std::move(data);
        capacity_ = capacity;
    }
    size_ = live;
    start_ = 0;
    consumed_ = 0;
}

// Leaves start_ alone and only notes the frame's end in consumed_, so the bytes under the view
// stay put until next() is called again.
bool FrameReader::buffered_frame(std::string_view& frame) {
    const std::size_t live = size_ - start_;
    if (live < 4) return false;
    const auto* header = reinterpret_cast<const unsigned char*>(data_.get() + start_);
    const std::uint32_t length = std::uint32_t(header[0]) | std::uint32_t(header[1]) << 8 |
                                 std::uint32_t(header[2]) << 16 | std::uint32_t(header[3]) << 24;
    // Rejected as soon as the header is in, before fill() would size the buffer from it.
    if (length > kMaxFrameSize) throw WorkerProcessError("malformed record from a worker process");
    if (live - 4 < length) return false;
    frame = std::string_view(data_.get() + start_ + 4, length);
    consumed_ = start_ + 4 + length;
    return true;
}

ReadStatus FrameReader::next(std::string_view& frame, std::optional<Clock::time_point> deadline,
                             int wake_fd) {
    // Only now is the previous frame given up; an emptied buffer rewinds to its beginning, which
    // spares a later memmove.
    start_ = consumed_;
    if (start_ == size_) size_ = start_ = consumed_ = 0;
    for (;;) {
        if (buffered_frame(frame)) return ReadStatus::Frame;
        // A non-blocking pipe is read before polling: when data is waiting, that saves a call.
        if (nonblocking_) {
            const ReadStatus status = fill();
            if (status == ReadStatus::EndOfPipe) return status;
            if (status == ReadStatus::Frame) continue;
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        // Past the deadline, what the pipe holds already is still read.
        int timeout_ms = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            // The cast drops fractions, so one millisecond is added: 2.7 ms left becomes a wait of
            // 3, not an early wake at 2.
            timeout_ms = left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
        }
        const int r = ::poll(fds, wake_fd >= 0 ? 2 : 1, timeout_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw_os_error("poll on the worker channel");
        }
        if (r == 0) {
            // The clock decides, not poll: a wait that ended slightly early goes round again.
            if (deadline && Clock::now() >= *deadline) return ReadStatus::TimedOut;
            continue;
        }
        if (fds[0].revents & POLLNVAL) throw OSError("the worker channel is not open", EBADF);
        // Pipe data wins over the wake descriptor, so Woken is reported only when the pipe has
        // nothing to read. Hang-up and error count as readable because the read() then tells which
        // it is.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (wake_fd >= 0 && (fds[1].revents & POLLIN)) return ReadStatus::Woken;
            continue;
        }
        // On a blocking pipe, read() is called only after poll reported it ready, so it does not
        // stall past the deadline. A non-blocking pipe is read at the top of the loop instead.
        if (!nonblocking_ && fill() == ReadStatus::EndOfPipe) return ReadStatus::EndOfPipe;
    }
}

// One read into the buffer: Frame when bytes arrived, TimedOut when none were waiting.
ReadStatus FrameReader::fill() {
    // Room for the whole frame being read when its length is known.
    std::size_t wanted = 65536;
    if (size_ - start_ >= 4) {
        const auto* h = reinterpret_cast<const unsigned char*>(data_.get() + start_);
        const std::size_t length = std::size_t(h[0]) | std::size_t(h[1]) << 8 |
                                   std::size_t(h[2]) << 16 | std::size_t(h[3]) << 24;
        // Cannot underflow, since fill() runs only while the frame is incomplete. For a length of
        // 1000000 with 60000 bytes live, header included, 940004 are wanted.
        wanted = std::max(wanted, std::min<std::size_t>(length + 4 - (size_ - start_), kMaxFrameSize));
    }
    reserve(wanted);
    for (;;) {
        const ssize_t n = ::read(fd_, data_.get() + size_, capacity_ - size_);
        if (n > 0) {
            size_ += static_cast<std::size_t>(n);
            return ReadStatus::Frame;
        }
        // Zero bytes means that every write end is closed, including copies held by other
        // processes.
        if (n == 0) return ReadStatus::EndOfPipe;
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return ReadStatus::TimedOut;
        throw_os_error("read from the worker channel");
    }
}

// Samples the blocking mode once, so O_NONBLOCK has to be set on the descriptor beforehand. The
// old descriptor is not closed here; that is up to the caller.
void FrameReader::set_fd(int fd) {
    fd_ = fd;
    nonblocking_ = fd >= 0 && (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

}  // namespace channel_detail

using channel_detail::ReadStatus;

QPChannel QPChannel::create() {
    int ends[2];
    // Close-on-exec keeps the ends out of programs started later; a stray copy of the write end
    // would hold back the end of the pipe.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw_os_error("pipe2");
    return QPChannel(ends[0], ends[1], CancellationToken());
}

QPChannel::QPChannel(int read_fd, int write_fd, CancellationToken token)
    : cancellation_token(std::move(token)), reader_(read_fd), writer_(write_fd) {}

QPChannel::QPChannel(QPChannel&& other) noexcept
    : cancellation_token(other.cancellation_token),
      reader_(std::move(other.reader_)),
      writer_(std::move(other.writer_)) {
    // Moving the reader and writer merely copies their descriptor numbers, so the source must
    // forget them or both destructors would close the same ones.
    other.reader_.set_fd(-1);
    other.writer_.set_fd(-1);
}

QPChannel& QPChannel::operator=(QPChannel&& other) noexcept {
    if (this != &other) {
        close();
        cancellation_token = other.cancellation_token;
        reader_ = std::move(other.reader_);
        writer_ = std::move(other.writer_);
        other.reader_.set_fd(-1);
        other.writer_.set_fd(-1);
    }
    return *this;
}

QPChannel::~QPChannel() { close(); }

std::optional<QPChannel::Record> QPChannel::get() {
    Record record;
    // With no deadline and no wake descriptor, the only outcomes left are a frame and the end of
    // the pipe.
    if (get(record, std::nullopt, false) == ReadStatus::EndOfPipe) return std::nullopt;
    return record;
}

ReadStatus QPChannel::get(Record& record, std::optional<channel_detail::Clock::time_point> deadline,
                          bool wake_on_cancellation) {
    std::string_view frame;
    const auto status =
        reader_.next(frame, deadline, wake_on_cancellation ? cancellation_token.fd() : -1);
    if (status != ReadStatus::Frame) return status;
    try {
        // The callback answers true for every object, which makes msgpack refer to string bytes in
        // the frame instead of copying them.
        auto handle = msgpack::unpack(frame.data(), frame.size(),
                                      [](msgpack::type::object_type, std::size_t, void*) { return true; });
        const msgpack::object& top = handle.get();
        if (top.type != msgpack::type::ARRAY || top.via.array.size != 2) throw msgpack::type_error();
        const int kind = top.via.array.ptr[0].as<int>();
        // The kind is checked against the enum's ends, -2 to 2, before the cast, so later switches
        // see declared values only.
        if (kind < static_cast<int>(QPResult::CANCELLED) || kind > static_cast<int>(QPResult::DEBUG)) {
            throw msgpack::type_error();
        }
        record.kind = static_cast<QPResult>(kind);
        // The payload lives in the handle's zone; keep the zone with it.
        record.payload = msgpack::object_handle(top.via.array.ptr[1], std::move(handle.zone()));
    } catch (const std::exception&) {
        throw WorkerProcessError("malformed record from a worker process");
    }
    return ReadStatus::Frame;
}

void QPChannel::cancel() {
    send(QPResult::CANCELLED, [](Packer& packer) { packer.pack_nil(); });
}

void QPChannel::done() {
    send(QPResult::COMPLETED, [](Packer& packer) { packer.pack_nil(); });
}

void QPChannel::exception(std::string_view type, std::string_view message,
                          std::string_view traceback) {
    send(QPResult::FAILED, [&](Packer& packer) {
        packer.pack_map(3);
        packer.pack("type");
        packer.pack(type);
        packer.pack("message");
        packer.pack(message);
        packer.pack("traceback");
        packer.pack(traceback);
    });
}

void QPChannel::log(std::string_view text) {
    send(QPResult::DEBUG, [&](Packer& packer) { packer.pack(text); });
}

void QPChannel::close_read_end() {
    // Setting the descriptor to -1 afterwards makes a second close do nothing, which matters
    // because the destructor closes again.
    if (reader_.fd() >= 0) ::close(reader_.fd());
    reader_.set_fd(-1);
}

void QPChannel::close_write_end() {
    if (writer_.fd() >= 0) ::close(writer_.fd());
    writer_.set_fd(-1);
}

void QPChannel::close() {
    close_read_end();
    close_write_end();
}

}  // namespace lexivore
