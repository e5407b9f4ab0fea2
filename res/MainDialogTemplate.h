#pragma once

// Dialog 102, the main window, and the texts the window shows itself. Sizes in dialog units.
namespace tarvo::res::main_dialog {

inline constexpr char kCaption[] = "P&Z Quenby";
inline constexpr char kFontFace[] = "Arial Black";
inline constexpr int kFontPointSize = 10;
inline constexpr int kWidth = 139;
inline constexpr int kHeight = 203;

struct ControlRect {
    int id;
    int x, y, cx, cy;
};
inline constexpr ControlRect kTree{1000, 0, 2, 138, 165};
inline constexpr ControlRect kHelpLines[] = {
    {1001, 0, 169, 136, 12},
    {1002, 0, 180, 137, 12},
    {1003, 0, 192, 136, 12},
};

// String 101: the system-menu entry that opens the About box.
inline constexpr char kAboutMenuEntry[] = "关于 TARVO(&A)...";

inline constexpr char kPortWarningCaption[] = "TARVO-Warning";
inline constexpr char kPortWarningText[] = "WinIO Init Fail!";

inline constexpr char kRestartCaption[] = "Quenby";
inline constexpr char kRestartText[] =
    "Your BIOS setting has been changed. Need restart your computer.";
inline constexpr char kNotSavedText[] =
    "Your BIOS setting has not been saved: port access is not available.";
// The save command's message: the text, then the reason below it (the backend's fault when it
// has one).
inline constexpr char kSaveFailedText[] = "Your BIOS setting has not been saved.";
inline constexpr char kNoAccessReason[] = "Port access is not available.";
inline constexpr char kVgaClockPrompt[] = "Enter Target Frequency(425-650MHz).";
inline constexpr char kCpuClockPrompt[] = "Enter Target Frequency(200-500 MHz).";
// %1 is the target in MHz.
inline constexpr char kNoClockSettingText[] = "No CPU clock setting found for %1 MHz.";

}  // namespace tarvo::res::main_dialog

// The program's version block: product and file version 1.0.0.1, language Chinese (PRC) with the
// Unicode code page (block "080404B0"). The program carries it in its ELF section
// ".tarvo_version" (`readelf -p .tarvo_version tarvo`).
namespace tarvo::res::version {
inline constexpr char kVersion[] = "1.0.0.1";
inline constexpr char kBlock[] =
    "StringFileInfo=080404B0\n"
    "CompanyName=\n"
    "FileDescription=TARVO Microsoft 基础类应用程序\n"
    "FileVersion=1, 0, 0, 1\n"
    "InternalName=TARVO\n"
    "LegalTrademarks=\n"
    "OriginalFilename=TARVO.EXE\n"
    "ProductName=TARVO 应用程序\n"
    "ProductVersion=1, 0, 0, 1\n";
}  // namespace tarvo::res::version
