// The neural runtime the Piper engine drives: it loads a voice model and turns text into 16-bit
// mono PCM, one piece per pull. A build with the runtime implements IPiperRuntime over it; this
// machine has none (no ONNX Runtime), so only test builds get FakePiperRuntime, which reads the
// voice's configuration and answers each piece with a tone that tells its text, rate and volume.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lexivore::speechdriver::win32 {

// Where the runtime finds its helpers; given to it, never through the environment (other
// threads run by then, and changing the environment is not safe while they do).
struct PiperRuntimePaths {
    std::filesystem::path espeak_ng_data_directory;
    std::filesystem::path onnx_runtime_library;
};

struct PiperAudioOutputConfig {
    std::optional<double> rate;
    std::optional<double> volume;
    std::optional<double> pitch;
    std::optional<int> appended_silence_ms;
};

// Audio pieces in speaking order; producing the next one may take synthesis time.
class IPiperAudioStream {
  public:
    virtual ~IPiperAudioStream() = default;
    // The next piece's PCM bytes; none at the end.
    virtual std::optional<std::string> next() = 0;
};

class IVitsModel {
  public:
    virtual ~IVitsModel() = default;
    virtual int sample_rate() const = 0;
    virtual std::vector<std::string> speakers() const = 0;
    virtual std::optional<std::string> speaker() const = 0;
    virtual void set_speaker(const std::string& name) = 0;
    virtual std::unique_ptr<IPiperAudioStream> synthesize_batched(
        const std::string& text, const PiperAudioOutputConfig& config, int batch_size) = 0;
};

class IPiperRuntime {
  public:
    virtual ~IPiperRuntime() = default;
    // RuntimeError when the model cannot be loaded.
    virtual std::shared_ptr<IVitsModel> load_model(const std::filesystem::path& config_path,
                                                   const std::filesystem::path& model_path) = 0;
};

// The runtime of this build, or null when it has none (then the engine is not offered).
std::shared_ptr<IPiperRuntime> piper_runtime(const PiperRuntimePaths& paths);

class FakePiperRuntime final : public IPiperRuntime {
  public:
    // Samples of tone per character at rate 50 (a higher rate speaks faster).
    static constexpr int SAMPLES_PER_CHAR_22K = 441;
    // A model file starting with this text is refused, as a corrupt model would be.
    static constexpr std::string_view REFUSED_MODEL = "corrupt";

    // Reads `audio.sample_rate` and `speaker_id_map`; RuntimeError for a missing model, a
    // missing or corrupt configuration, or a refused model.
    std::shared_ptr<IVitsModel> load_model(const std::filesystem::path& config_path,
                                           const std::filesystem::path& model_path) override;

    // Pieces: one per sentence of the text (ended by ".", "!" or "?"); each a tone whose length
    // follows its characters and the rate and whose amplitude follows the volume; the appended
    // silence comes after the last one.
    static std::vector<std::string> split_pieces(const std::string& text);
};

}  // namespace lexivore::speechdriver::win32
