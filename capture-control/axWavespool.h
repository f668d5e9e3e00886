// The audio capture control: continuous 16-bit PCM capture handed to the
// host in blocks, with the peak level of every driver buffer.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "axWavespool_ids.h"
#include "axhost.h"
#include "hwnd.h"
#include "wavein.h"

// Declares an audio capture control that hosts create by class id, drive through Invoke by
// dispatch id, and save with Load and Save. StartWavespool opens the wave-in device with buffers
// sized by WorkOutSizes. Each buffer the driver returns reaches fnWindowProc on the control's
// window and is collected into a record buffer. When the next buffer would not fit, the collected
// block goes to the host in the WaveInBufferReceived event, and that buffer is copied only once
// the event is done. Buffers that arrive while an event still runs wait in deferred_ and are
// handled in order afterwards.
class QWidget;

namespace wavespool {

// Message the control posts to itself for every returned driver buffer.
constexpr plat::UINT WM_WAVESPOOL_BUFFER = plat::WM_USER + 101;  // 0x465

// Title of the control's message boxes.
inline constexpr const char* kLibraryTitle = "kxStream";

class axWavespool : public plat::ax::IControl {
 public:
  axWavespool();
  axWavespool(const axWavespool&) = delete;
  axWavespool& operator=(const axWavespool&) = delete;

  // IControl
  void Release() override { delete this; }
  void SetClientSite(plat::ax::IControlSite* site) override { site_ = site; }
  void InitNew() override;
  void Load(plat::ax::PropertyBag& bag) override;
  void Save(plat::ax::PropertyBag& bag) override;
  plat::ax::HResult Invoke(plat::ax::DispId id, uint16_t kind, std::vector<plat::ax::Variant>& args,
                           plat::ax::Variant* result) override;
  std::optional<plat::ax::DispId> GetIdOfName(std::string_view name) override;
  QWidget* Surface(QWidget* parent) override;

  // Members of _axWavespool.
  int32_t WaveDeviceNumber() const { return waveDeviceNumber_; }
  // Each setter checks its value. A refused value leaves the property unchanged and shows one
  // OK-only box titled kLibraryTitle; an accepted one raises a property-changed notice. Sizes and
  // channels take effect at the next start.
  void SetWaveDeviceNumber(const int32_t& v);
  int32_t SampleRate() const { return sampleRate_; }
  void SetSampleRate(const int32_t& v);
  int32_t NumberChannels() const { return numberChannels_; }
  void SetNumberChannels(const int32_t& v);
  // Returns 0 when capture runs or is already running. Returns -1 when the sizes cannot work, with
  // the state left at statusPleaseTerminate, or when the device fails to open, which sets
  // StatusProblem.
  int32_t StartWavespool();
  // Returns 0. It closes an opened device even while the state reads statusPleaseTerminate after a
  // lost buffer, and on a new control it does nothing.
  int32_t StopWavespool();
  int32_t WaveBufferLengthms() const { return waveBufferLengthms_; }
  void SetWaveBufferLengthms(const int32_t& v);
  int32_t MilliSecondsRecorded() const { return milliSecondsRecorded_; }
  plat::HWND hwnd() const { return hwnd_; }
  int32_t TotalWaveBufferLengthms() const { return totalWaveBufferLengthms_; }
  void SetTotalWaveBufferLengthms(const int32_t& v);
  plat::LRESULT fnWindowProc(plat::HWND hwnd, plat::UINT uMsg, plat::WPARAM wParam, plat::LPARAM lParam);
  int16_t Volume() const;
  void ClearSampleBuffer();
  eStatus Status() const { return status_; }
  // Hands what was collected to the host at once, as an empty block when nothing was collected.
  void ReturnBuffers();
  bool DontSampleVolume() const { return dontSampleVolume_; }
  void SetDontSampleVolume(bool v) { dontSampleVolume_ = v; }

  // The level of one buffer of 16-bit samples (0 to 100).
  static int16_t PeakLevel(const char* data, uint32_t bytes);

  // Sizes StartWavespool works out from the properties.
  struct Sizes {
    double bufferBytes, bufferCount, recordBytes;
  };
  // bufferBytes is rate * channels * 2 * bufferMs / 1000, bufferCount is totalMs / bufferMs
  // rounded half to even, and recordBytes is their product. For 100, 4000, 1, 22050 that gives
  // 4410, 40 and 176400.
  static Sizes WorkOutSizes(int32_t bufferMs, int32_t totalMs, int32_t channels, int32_t rate);

 private:
  // Private because Release deletes the object, so controls live on the heap.
  ~axWavespool() override;

  struct RecordBuffer {
    std::unique_ptr<char[]> data;
    uint32_t count = 0;
    bool busy = false;  // handed to the host right now
  };
  // A returned buffer's index and level, kept until a running delivery has ended.
  struct Deferred {
    size_t index;
    int16_t level;
  };

  void Subclass();
  void Unsubclass();
  void PropertyChanged(const char* name);
  plat::MMRESULT CheckWaveInError(plat::MMRESULT code);
  void ShowMessage(const std::string& text);

  void OnBufferReturned(plat::WPARAM wParam, plat::LPARAM lParam);
  void ProcessBuffer(size_t index, int16_t level);
  void Collect(size_t index, int16_t level);
  void CollectPending();
  void HandBack(size_t index);
  bool WouldFlush(uint32_t bytes) const;
  void Drain();
  std::shared_ptr<RecordBuffer> TakeBlock();
  void Deliver(std::shared_ptr<RecordBuffer> block, bool drain = true);
  void CloseDevice(bool report);
  void FreeBuffers();

  plat::ax::IControlSite* site_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  int32_t numDevs_ = 0;
  int32_t waveBufferLengthms_ = 100;
  int32_t totalWaveBufferLengthms_ = 4000;
  int32_t numberChannels_ = 2;
  int32_t sampleRate_ = 44100;
  int32_t waveDeviceNumber_ = 0;
  bool dontSampleVolume_ = false;

  plat::HWND hwnd_ = 0;
  plat::WNDPROC oldProc_ = nullptr;
  plat::HWND subclassedHwnd_ = 0;

  plat::HWAVEIN hWaveIn_ = 0;
  plat::WAVEFORMATEX format_{};
  std::unique_ptr<plat::WAVEHDR[]> headers_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<bool> withDriver_;  // queued, its notice not yet taken
  size_t bufferCount_ = 0;
  uint32_t bufferBytes_ = 0;

  std::vector<std::shared_ptr<RecordBuffer>> records_;
  size_t current_ = 0;
  uint32_t recordBytes_ = 0;

  int32_t lastReturned_ = 0;
  eStatus status_ = statusPleaseTerminate;
  int16_t volume_ = 0;
  int32_t milliSecondsRecorded_ = 0;
  bool lostReported_ = false;

  int deliveryDepth_ = 0;
  bool draining_ = false;
  std::deque<Deferred> deferred_;
  std::optional<Deferred> pending_;  // flushed, copied once its event is done

  QWidget* surface_ = nullptr;
};

}  // namespace wavespool
