/*
 * Maps message kinds to names and back, and puts velt-view's own reports into words. Both mappings
 * expand VELT_VIEW_MESSAGE_KINDS, so a kind added there is known to both.
 */
#include "output/message.h"

namespace veltview {

const char *KindName(MessageKind kind) {
    switch (kind) {
#define VELT_VIEW_KIND_NAME(id, name)                                                                                  \
    case MessageKind::id: return name;
        VELT_VIEW_MESSAGE_KINDS(VELT_VIEW_KIND_NAME)
#undef VELT_VIEW_KIND_NAME
    }
    // Reached only by a value outside the enumeration.
    return "undecodable";
}

bool KindOfName(const std::string &name, MessageKind &kind) {
#define VELT_VIEW_KIND_OF_NAME(id, text)                                                                               \
    if (name == text) {                                                                                                \
        kind = MessageKind::id;                                                                                        \
        return true;                                                                                                   \
    }
    // Expands to one test per kind; when none matches, `kind` stays untouched.
    VELT_VIEW_MESSAGE_KINDS(VELT_VIEW_KIND_OF_NAME)
#undef VELT_VIEW_KIND_OF_NAME
    return false;
}

std::string ReportText(const DecodedMessage &m) {
    std::string view = "view " + std::to_string(m.view);
    // Report::None would get the relinked text below, so callers must pass a real report.
    if (m.report == Report::Lost) return view + " lost " + std::to_string(m.lost) + " messages";
    return view + " was removed by a tracer and is linked again";
}

} // namespace veltview
