// Identifiers of the audio capture control axWavespool (library kxStream),
// for hosts: create it by kClsidWavespool and reach its members by these
// dispatch ids (see platform/axhost.h).
#pragma once
#include <cstdint>

namespace wavespool {

// The class id is what hosts create the control by, and DllGetClassObject compares it ignoring
// case. It, the program id and the type library id, name and number fields make up the registry
// entry.
inline constexpr const char* kLibIdWavespool = "{9C039B0E-B57D-4373-ADE9-F3EBA8376658}";
inline constexpr const char* kClsidWavespool = "{30AEF24F-51E9-4538-A4C8-B8FF17F34D15}";
inline constexpr const char* kIidWavespool = "{585BAD35-1C33-4981-A919-236EF5075E9A}";
inline constexpr const char* kDiidWavespoolEvents = "{9E975850-F2D3-4D03-9F80-C29E87A7406C}";
inline constexpr const char* kEnumIdStatus = "{667B02D6-42AA-486E-96A9-9D63EB834959}";
inline constexpr const char* kProgIdWavespool = "Wavespool.axWavespool";
inline constexpr const char* kTypeLibName = "Wavespool";
inline constexpr const char* kTypeLibVersion = "1.0";
inline constexpr uint32_t kTypeLibLocale = 0x409;

// Members of _axWavespool.
inline constexpr int32_t DISPID_WaveDeviceNumber = 0x68030009;
inline constexpr int32_t DISPID_SampleRate = 0x68030008;
inline constexpr int32_t DISPID_NumberChannels = 0x68030007;
// StartWavespool, StopWavespool, fnWindowProc, ClearSampleBuffer and ReturnBuffers are called as
// methods; the other ids are properties.
inline constexpr int32_t DISPID_StartWavespool = 0x6003000E;
inline constexpr int32_t DISPID_StopWavespool = 0x6003000F;
inline constexpr int32_t DISPID_WaveBufferLengthms = 0x68030006;
inline constexpr int32_t DISPID_MilliSecondsRecorded = 0x68030005;
inline constexpr int32_t DISPID_hwnd = 0x68030004;
inline constexpr int32_t DISPID_TotalWaveBufferLengthms = 0x68030003;
inline constexpr int32_t DISPID_fnWindowProc = 0x60030013;
inline constexpr int32_t DISPID_Volume = 0x68030002;
inline constexpr int32_t DISPID_ClearSampleBuffer = 0x60030014;
// Status and Volume are read-only: a put on either gives DISP_E_MEMBERNOTFOUND.
inline constexpr int32_t DISPID_Status = 0x68030001;
inline constexpr int32_t DISPID_ReturnBuffers = 0x60030015;
inline constexpr int32_t DISPID_DontSampleVolume = 0x68030000;

// Event of __axWavespool: WaveInBufferReceived(ptrBuffer, BufferSize).
inline constexpr int32_t DISPID_WaveInBufferReceived = 1;

// eStatus
enum eStatus : int32_t {
  // A new control starts in this state and returns to it after a lost driver buffer; StatusProblem
  // follows a failed open, and statusTerminated follows a stop.
  statusPleaseTerminate = 0,
  statusTerminated = 1,
  statusRunning = 2,
  StatusProblem = 3,
};

}  // namespace wavespool
