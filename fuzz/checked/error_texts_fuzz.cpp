// The texts of a failed checked call from arbitrary arguments: the error
// info block, the PM text, the check notice, the report text and the
// dialog's fields. Each must end within its field, zero behind its
// terminator, whatever the lengths and numbers.
//
// Input: 20 bytes of numbers (line, return code, runtime error number,
// kernel error, PM error id), then up to seven texts separated by zero bytes:
// function, source file, expression, runtime text, PM message, program name,
// log file name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "check_report.h"
#include "dialog.h"
#include "error_info.h"

namespace {

void Require(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// Terminated within the field, and zero from the terminator on.
void RequireClean(const char *field, size_t size) {
    size_t n = strnlen(field, size);
    Require(n < size);
    for (size_t i = n; i < size; ++i) {
        Require(field[i] == '\0');
    }
}

uint32_t Word(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 20) {
        return 0;
    }
    LONG lLine = static_cast<LONG>(Word(data));
    LONG lRc = static_cast<LONG>(Word(data + 4));
    LONG lCrtRc = static_cast<LONG>(Word(data + 8));
    ULONG ulDosErr = Word(data + 12);
    ERRORID idPm = Word(data + 16);
    std::vector<std::string> texts(7);
    size_t t = 0;
    for (size_t i = 20; i < size && t < texts.size(); ++i) {
        if (data[i] == 0) {
            ++t;
        } else {
            texts[t].push_back(static_cast<char>(data[i]));
        }
    }
    const char *crt = texts[3].empty() ? nullptr : texts[3].c_str();

    VELT_ERROR_INFO info{};
    velt::ComposeErrorInfo(info, texts[0].c_str(), texts[1].c_str(), lLine, texts[2].c_str(), lRc, lCrtRc, crt,
                           ulDosErr);
    if (idPm != 0) {
        velt::ComposePmText(info.szPmText, idPm, texts[4].empty() ? nullptr : texts[4].c_str());
    }
    RequireClean(info.szFunction, sizeof info.szFunction);
    RequireClean(info.szSourceFile, sizeof info.szSourceFile);
    RequireClean(info.szSource, sizeof info.szSource);
    RequireClean(info.szPmText, sizeof info.szPmText);
    RequireClean(info.szKernelText, sizeof info.szKernelText);
    RequireClean(info.szCrtText, sizeof info.szCrtText);
    Require(info.abReserved[0] == 0 && info.abReserved[1] == 0 && info.abReserved[2] == 0);

    char notice[VELT_TEXT_BLOCK_SIZE - VELT_HEADER_SIZE];
    size_t cch = velt::FormatCheckNotice(notice, sizeof notice, texts[0].c_str(), texts[1].c_str(), lLine, lRc != 0);
    Require(cch < sizeof notice && std::strlen(notice) == cch);
    Require(std::strstr(notice, lRc != 0 ? ") - failed" : ") - done") != nullptr);

    char report[velt::kReportTextSize] = {};
    velt::ComposeReportText(report, info, velt::ProgramName(texts[5].c_str()), texts[6].c_str());
    RequireClean(report, sizeof report);

    velt::CriticalErrorDialogData dialog{};
    velt::FillCriticalErrorDialogData(dialog, info, texts[6].c_str(), velt::ProgramName(texts[5].c_str()));
    RequireClean(dialog.szTitle, sizeof dialog.szTitle);
    RequireClean(dialog.szFunctionRc, sizeof dialog.szFunctionRc);
    RequireClean(dialog.szModuleLine, sizeof dialog.szModuleLine);
    RequireClean(dialog.szSource, sizeof dialog.szSource);
    RequireClean(dialog.szKernelText, sizeof dialog.szKernelText);
    RequireClean(dialog.szPmText, sizeof dialog.szPmText);
    RequireClean(dialog.szCrtText, sizeof dialog.szCrtText);
    RequireClean(dialog.szLogFile, sizeof dialog.szLogFile);
    return 0;
}
