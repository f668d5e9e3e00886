// The feed window's side of the voice-activated recorder: its timers, the
// record and eject buttons, the level and time panels, the cart panel and
// what the recorder asks of the capture control. The frmWireFeed members
// that drive the recorder (ConnectRecorder, EndRecording, WatchCapture,
// SetupRecordingStartUp, ClearCartsAhead) are defined with it.
#pragma once
#include <memory>

#include "FeedRecorder.h"

class frmWireFeed;

// The recorder's view of feed window `w`.
std::unique_ptr<RecorderWindow> MakeRecorderWindow(frmWireFeed& w);
