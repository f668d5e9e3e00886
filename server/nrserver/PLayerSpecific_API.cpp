#include "PLayerSpecific_API.h"

#include <vector>

#include "Airdeck_Audio_Routines.h"
#include "AudioRoutines.h"
#include "CartFileAccess.h"
#include "FeedSettings.h"
#include "GeneralFunctions.h"
#include "errors.h"
#include "msgbox.h"
#include "paths.h"

namespace {

// The audio files of the edits waiting for their editors, the latest last.
std::vector<std::string> g_waitingEdits;

// What an edit's end drops: a file of 0 to 100 bytes is no audio. The
// error number of a deletion that failed, else 0.
int32_t DropEmptyAudio(const std::string& audio) {
  const double len = SafeFileLen(audio);
  if (len >= 0 && len <= 100) return cartio::KillFile(audio);
  return 0;
}

}  // namespace

void EditCartAudio(int32_t& cart) {
  // A number outside the store has no audio file to open.
  if (cart < kFirstCart || cart > kLastCart) {
    plat::MsgBox("You must specify a cart number first", plat::vbInformation);
    return;
  }
  if (AudioEditorPath.empty()) return;
  bool exists = false;
  if (cartio::FindFile(AudioEditorPath, exists) != 0 || !exists) {
    plat::MsgBox("You must an Audio Editor in Audio Setup in Airdeck Configuration", plat::vbCritical,
                 "Cannot Run Audio Editor");
    return;
  }
  const std::string audio = CartAudioFile(cart);
  if (SafeFileLen(audio) <= 0) {
    const auto& fmt = Feeds[1].CaptureFormat;
    CreateCartWaveHeader(audio, static_cast<int32_t>(fmt.nSamplesPerSec),
                         static_cast<int16_t>(fmt.wBitsPerSample), static_cast<int16_t>(fmt.nChannels));
  }
  ProcessInformation proc;
  // The editor gets the file's own path on this system.
  g_waitingEdits.push_back(audio);
  RunProgram(AudioEditorPath, plat::ResolvePath(audio), 0, -1, SW_SHOWMAXIMIZED, proc);
  // Edits started meanwhile have ended: this one is the latest.
  if (!g_waitingEdits.empty()) g_waitingEdits.pop_back();

  if (const int32_t err = DropEmptyAudio(audio))
    plat::MsgBox("Error Clearing Empty Audio from Cart : " + std::to_string(cart), plat::vbExclamation,
                 "Cart Error : " + plat::ErrorDescription(err));
  const float seconds = GetMediaLength(audio);
  if (!(seconds > 0)) return;
  // The record as it is now: whatever changed while the editor ran stays.
  // The audio has changed: a record that cannot follow it is said.
  CartInfo info;
  if (int16_t err = ReadCartInfo(info, cart)) {
    ReportProblem("reading the record of cart " + std::to_string(cart), err);
    return;
  }
  info.Length = seconds;
  info.EndPoint = seconds;
  info.StartPoint = 0;
  info.PlayLength = info.EndPoint - info.StartPoint;
  if (info.CuePoint3 > info.EndPoint) info.CuePoint3 = info.EndPoint;
  if (info.CuePoint1 > info.CuePoint2) info.CuePoint1 = info.CuePoint2;
  if (int32_t err = WriteCartInfo(info, cart))
    ReportProblem("writing the record of cart " + std::to_string(cart), static_cast<int16_t>(err));
}

void DropWaitingEditAudio() {
  for (const std::string& audio : g_waitingEdits) DropEmptyAudio(audio);
  g_waitingEdits.clear();
}

int32_t FeatureNotAvailable(int32_t& /*cart*/) {
  plat::MsgBox("This feature is not available in Newsrig Server", plat::vbInformation);
  return 0;
}
