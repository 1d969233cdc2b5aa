// The diagnostics popup. The frame is fixed text in code page 437; the
// platform shows it with the equal Unicode box characters.
#include "popup.h"

#include <array>
#include <cstring>

#include "state.h"

namespace velt {
namespace {

constexpr size_t kFrameWidth = 78;
constexpr size_t kFrameLine = kFrameWidth + 2; // with its LF CR

constexpr char kBoxTopLeft = '\xDA';
constexpr char kBoxTopRight = '\xBF';
constexpr char kBoxBottomLeft = '\xC0';
constexpr char kBoxBottomRight = '\xD9';
constexpr char kBoxHorizontal = '\xC4';
constexpr char kBoxVertical = '\xB3';

constexpr std::array<char, kPopupFrameSize> BuildFrame() {
    std::array<char, kPopupFrameSize> f{};
    for (size_t line = 0; line < 10; ++line) {
        char *row = f.data() + line * kFrameLine;
        bool edge = line == 0 || line == 9;
        for (size_t i = 0; i < kFrameWidth; ++i) {
            row[i] = edge ? kBoxHorizontal : ' ';
        }
        if (edge) {
            row[0] = line == 0 ? kBoxTopLeft : kBoxBottomLeft;
            row[kFrameWidth - 1] = line == 0 ? kBoxTopRight : kBoxBottomRight;
        } else {
            row[0] = kBoxVertical;
            row[kFrameWidth - 1] = kBoxVertical;
        }
        if (line == 1) {
            // One blank, 27 hyphens, one blank, the title, one blank, 27 hyphens, two blanks.
            constexpr char kTitle[] = "Diagnostics Error";
            size_t at = 2;
            for (size_t i = 0; i < 27; ++i) {
                row[at++] = '-';
            }
            at++;
            for (size_t i = 0; kTitle[i]; ++i) {
                row[at++] = kTitle[i];
            }
            at++;
            for (size_t i = 0; i < 27; ++i) {
                row[at++] = '-';
            }
        } else if (line == 5) {
            constexpr char kNotice[] = " ===>  PLEASE INFORM YOUR ADMINISTRATOR";
            for (size_t i = 0; kNotice[i]; ++i) {
                row[1 + i] = kNotice[i];
            }
        }
        row[kFrameWidth] = '\n';
        row[kFrameWidth + 1] = '\r';
    }
    return f;
}

struct PopupOutcome {
    APIRET openRc; // what opening the popup gave
    int key;       // the key read, -1 for none
};

PopupOutcome RunPopup(const char *pszMessage) {
    const PLATFORMAPI *api = PlatGetApi();
    // Its result is not looked at: after a time-out the user must still be told.
    RequestPopupMutex(VELT_GUARD);

    PopupOutcome out{NO_ERROR, -1};
    USHORT fWait = VP_NOWAIT | VP_OPAQUE;
    out.openRc = api->VioPopUp(&fWait, 0);
    if (out.openRc != NO_ERROR) {
        api->DosBeep(200, 100);
        api->DosBeep(300, 150);
    } else {
        api->VioWrtTTY(kPopupFrame.data(), kPopupFrameSize, 0);
        if (pszMessage) {
            api->VioWrtTTY(pszMessage, static_cast<ULONG>(std::strlen(pszMessage)), 0);
        }
        api->DosBeep(100, 100);
        api->DosBeep(200, 100);
        api->DosBeep(300, 100);
        out.key = api->GetCh();
        api->VioEndPopUp(0);
    }

    ReleasePopupMutex(VELT_GUARD);
    return out;
}

ULONG IsGoOnKey(int key) {
    if (key >= 'a' && key <= 'z') {
        key -= 'a' - 'A';
    }
    return key == 'C' ? 1 : 0;
}

} // namespace

constexpr std::array<char, kPopupFrameSize> kPopupFrame = BuildFrame();

static_assert(kPopupFrame[kFrameLine + 75] == ' ' && kPopupFrame[kFrameLine + 76] == ' ' &&
                  kPopupFrame[kFrameLine + 74] == '-' && kPopupFrame[kFrameLine + 77] == kBoxVertical,
              "the title line ends with 27 hyphens and two blanks before its border");

ULONG ShowDiagnosticsPopup(const char *pszMessage) { return IsGoOnKey(RunPopup(pszMessage).key); }

ULONG ShowSendErrorPopup(const char *pszMessage) {
    PopupOutcome out = RunPopup(pszMessage);
    if (out.openRc == ERROR_VIO_DETACHED) {
        return 1; // no terminal, nobody to ask: the traced program goes on
    }
    return IsGoOnKey(out.key);
}

} // namespace velt
