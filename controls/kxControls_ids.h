// Identifiers of the display control library kxControls, for hosts: create a
// control by its class id and reach its members by these dispatch ids (see
// platform/axhost.h).
#pragma once
#include <cstdint>

namespace kxcontrols {

inline constexpr const char* kLibIdKxControls = "{F7E7B120-79C1-41DF-A32E-F6A833FD4A85}";
inline constexpr const char* kTypeLibName = "kxControls";
inline constexpr const char* kTypeLibVersion = "1.0";
inline constexpr uint32_t kTypeLibLocale = 0x409;

// ---- ax3DBorder ----
inline constexpr const char* kClsidAx3DBorder = "{5FF50B09-995D-475B-915E-3C7C8E0C664D}";
inline constexpr const char* kIidAx3DBorder = "{C05F8DD5-BB89-4052-88D8-E47ADA168CE0}";
inline constexpr const char* kDiidAx3DBorderEvents = "{3AE9AEB3-C2E6-4AEE-AC1C-A081F9EFFF77}";
inline constexpr const char* kEnumIdBorderStyle = "{B9979E74-1011-46F7-8261-5BAADB307A12}";
inline constexpr const char* kProgIdAx3DBorder = "kxControls.ax3DBorder";

inline constexpr int32_t DISPID_BorderStyle = 0x68030003;
inline constexpr int32_t DISPID_BackColor = 0x68030002;

// Events of __ax3DBorder. The mouse events carry Button (Integer), Shift
// (Integer), x and Y (Single, twips in the control's coordinates).
inline constexpr int32_t DISPID_Resize = 1;
inline constexpr int32_t DISPID_Click = 2;
inline constexpr int32_t DISPID_DblClick = 3;
inline constexpr int32_t DISPID_MouseDown = 4;
inline constexpr int32_t DISPID_MouseUp = 5;
inline constexpr int32_t DISPID_MouseMove = 6;

enum kxBorderStyle : int32_t {
  Raised = 1,
  Lowered = 0,
};

// ---- LED ----
inline constexpr const char* kClsidLED = "{1DBB2968-464A-4DAB-970F-A2A6EBF8636B}";
inline constexpr const char* kIidLED = "{8F9B80DC-49E7-463B-9467-811AEF37F6C1}";
inline constexpr const char* kDiidLEDEvents = "{03AE3529-AC2A-40B9-B988-06C62F92499E}";
inline constexpr const char* kEnumIdLEDErrorType = "{84B79CD3-433C-428B-85AD-0B12938DA435}";
inline constexpr const char* kEnumIdBackStyleType = "{090A45D5-7953-49AF-8C3D-040A72DF037C}";
inline constexpr const char* kProgIdLED = "kxControls.LED";

inline constexpr int32_t DISPID_Value = 0x68030006;
inline constexpr int32_t DISPID_ValueIsMask = 0x68030005;
inline constexpr int32_t DISPID_ShowDecimal = 0x68030004;
inline constexpr int32_t DISPID_ShowBorder = 0x68030003;
inline constexpr int32_t DISPID_LEDColorOn = 0x68030002;
inline constexpr int32_t DISPID_LEDColorOff = 0x68030001;
inline constexpr int32_t DISPID_BackStyle = 0x68030000;

enum LEDErrorType : int32_t {
  LEDOverFlow = 100,
  LEDInvalidMask = 200,
};

enum BackStyleType : int32_t {
  TRANSPARENT = 0,
  Opaque = 1,
};

// Property page of the LED.
inline constexpr const char* kClsidLEDProperties = "{E5BB8B4F-8997-4A71-8C2D-543C996AB4D4}";
inline constexpr const char* kIidLEDProperties = "{FF318D68-57E9-4502-A22A-FB78D83DD152}";
inline constexpr const char* kProgIdLEDProperties = "kxControls.LEDProperties";

// ---- kxStatus ----
inline constexpr const char* kClsidKxStatus = "{3C05183B-B0FA-41F2-8409-F36783F957BD}";
inline constexpr const char* kIidKxStatus = "{779DF9A0-ACC2-495C-88A5-C85EAEE316FA}";
inline constexpr const char* kDiidKxStatusEvents = "{4C4C53FA-FB54-4CBD-B2CF-18CE24BEFE8E}";
inline constexpr const char* kProgIdKxStatus = "kxControls.kxStatus";

inline constexpr int32_t DISPID_Caption = 0x68030000;

// ---- HWndGrab ----
inline constexpr const char* kClsidHWndGrab = "{DB172710-51DD-4DD0-9C8E-B151451C3777}";
inline constexpr const char* kIidHWndGrab = "{20650ADA-A8A9-4BDB-AB31-6FBE077CC6E3}";
// Earlier identity of the same interface (HWndGrab___v0).
inline constexpr const char* kIidHWndGrabV0 = "{46689A93-F832-4360-84C8-063F6F662BC4}";
inline constexpr const char* kDiidHWndGrabEvents = "{63B40D91-7110-4BE8-868E-07A8FCAA1967}";
inline constexpr const char* kProgIdHWndGrab = "kxControls.HWndGrab";

inline constexpr int32_t DISPID_LimitWindowSize = 0x68030004;
inline constexpr int32_t DISPID_MinWidth = 0x68030003;
inline constexpr int32_t DISPID_MaxWidth = 0x68030002;
inline constexpr int32_t DISPID_MinHeight = 0x68030001;
inline constexpr int32_t DISPID_MaxHeight = 0x68030000;

// Event of __HWndGrab: CopyDataReceived(lParam, retCode), both by reference.
// lParam (LongPtr) is the address of a plat::COPYDATASTRUCT; what the handler
// leaves in retCode is the message's result.
inline constexpr int32_t DISPID_CopyDataReceived = 1;

}  // namespace kxcontrols
