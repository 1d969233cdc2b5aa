// The page's files, built into velt-view.
#pragma once

namespace veltview {

extern const char *const kPageHtml;
extern const char *const kPageJs;
extern const char *const kPageCss;

} // namespace veltview
