#pragma once
// Audio input from the sound server: record streams of the default source (the
// microphone) or of the default sink's monitor (what the machine plays). Samples arrive
// as interleaved 32-bit floats in the stream's own format; the server is asked for the
// preferred format and may deliver another one, which the caller then converts.
//
// REQUIRES: every call on the main thread. Completions and handlers run on the thread of
// their context object, queued (never inside a call of this interface), and only while
// that object lives.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace qv {

struct AudioStreamFormat {
  int sampleRateHz = 0;  // 0 when the device has no usable format
  int channels = 0;
  bool operator==(const AudioStreamFormat&) const = default;
};

enum class AudioDevice { DefaultSource, DefaultSinkMonitor };

enum class AudioInputErrorKind {
  NoServer,      // the sound server cannot be reached
  NoDevice,      // no default source, or no default sink to monitor
  AccessDenied,  // the server refused to let this client record the device
  StreamCreate,  // the record stream could not be created
  StreamStart,   // the record stream did not start, or broke while running
};

struct AudioInputError {
  AudioInputErrorKind kind = AudioInputErrorKind::StreamStart;
  int code = 0;     // the server's error number
  QString message;  // the server's text for it
};

template <class T>
using AudioInputResult = std::variant<T, AudioInputError>;

struct AudioDeviceInfo {
  QString name;
  AudioStreamFormat nativeFormat;
};

// An open record stream; destroying it closes the stream at the server.
class AudioInputStream {
public:
  virtual ~AudioInputStream() = default;
  // The format of the delivered samples (what the server granted).
  virtual AudioStreamFormat format() const = 0;
};

// A request in flight. Destroying it before its completion ran cancels it: the completion
// never runs and nothing it would have made is left open.
class AudioRequest {
public:
  virtual ~AudioRequest() = default;
};

struct AudioStreamHandlers {
  // One fragment: interleaved samples in the stream's format().
  std::function<void(std::vector<float> samples)> onSamples;
  // The stream broke after it started (device removed, server gone). No samples follow.
  std::function<void(AudioInputError error)> onFailed;
};

class AudioInput {
public:
  using FindDone = std::function<void(AudioInputResult<AudioDeviceInfo>)>;
  using OpenDone = std::function<void(AudioInputResult<std::unique_ptr<AudioInputStream>>)>;

  virtual ~AudioInput() = default;

  // Whether this process may record the microphone at all. Sound servers without a
  // per-application grant answer true; a refusal then shows when a stream opens.
  virtual bool microphoneAccessAllowed() const = 0;

  // Looks up the device that `device` names now.
  virtual std::unique_ptr<AudioRequest> findDevice(AudioDevice device, QObject* context, FindDone done) = 0;

  // Opens and starts a record stream of `info` (from findDevice), asking for `preferred`
  // and fragments of about `fragmentMs`. The stream's handlers run on `context`'s thread
  // while the stream is open and `context` lives.
  virtual std::unique_ptr<AudioRequest> open(const AudioDeviceInfo& info, AudioStreamFormat preferred,
                                             int fragmentMs, QObject* context, AudioStreamHandlers handlers,
                                             OpenDone done) = 0;

  // Called when the device that `device` names changes: a new default, or the default
  // went away. The handler lasts while `context` lives.
  virtual void addDeviceChangeHandler(QObject* context, std::function<void(AudioDevice device)> handler) = 0;
};

}  // namespace qv
