/*
 * Turns the raw bytes of a copied block into a DecodedMessage in stages: header first, then the
 * length checks, then the payload by its type. Each stage reads only what the one before has shown
 * to be there. A stage that fails leaves its reason in problem and keeps the header fields already
 * read, so a damaged message can still show its sender and number.
 */
#include "views/decode.h"

#include <cstring>

#include "velt_viewer.h"

namespace veltview {
namespace {

// strnlen stops at the field's size, so a text that fills its field without a terminator is not
// read past its end.
void Field(std::string &to, const char *field, size_t size) { to.assign(field, strnlen(field, size)); }

bool PayloadFits(uint32_t payloadLength, uint32_t elementBytes) {
    // The order matters: the subtraction is unsigned and would wrap to a huge limit if the element
    // were shorter than a header.
    return elementBytes >= VELT_HEADER_SIZE && elementBytes <= kMaxElementBytes &&
           payloadLength <= elementBytes - VELT_HEADER_SIZE;
}

// The payload without the zeros at its end.
size_t TextLength(const uint8_t *payload, uint32_t cb) {
    while (cb > 0 && payload[cb - 1] == 0) --cb;
    // The six bytes a, b, 0, c, 0, 0 give 4: the inner zero stays. A payload of zeros alone gives
    // 0.
    return cb;
}

} // namespace

size_t BytesToCopy(uint32_t payloadLength, uint32_t elementBytes) {
    // A length that does not fit yields the header alone, which is enough for DecodeBlockInto to
    // fill the header fields and name the problem.
    return PayloadFits(payloadLength, elementBytes) ? VELT_HEADER_SIZE + size_t{payloadLength} : VELT_HEADER_SIZE;
}

DecodedMessage DecodeBlock(const uint8_t *image, size_t imageBytes, uint32_t elementBytes, uint32_t view) {
    DecodedMessage m;
    DecodeBlockInto(image, imageBytes, elementBytes, view, m);
    return m;
}

void DecodeBlockInto(const uint8_t *image, size_t imageBytes, uint32_t elementBytes, uint32_t view, DecodedMessage &m) {
    m.view = view;
    m.pid = m.tid = m.seq = m.serial = m.level = m.rawType = m.payloadLength = 0;
    m.hours = m.minutes = m.seconds = m.hundredths = 0;
    // Set before the checks, so that each early return and an unknown type leave the message
    // Undecodable. errorInfo is not reset here: it is current only when kind is ErrorInfo.
    m.kind = MessageKind::Undecodable;
    m.text.clear();
    m.bytes.clear();
    m.problem.clear();
    if (imageBytes < VELT_HEADER_SIZE) {
        m.problem = "the block cannot be read";
        return;
    }
    VELT_MESSAGE_BLOCK h;
    std::memcpy(&h, image, sizeof h);
    m.pid = h.ulPid;
    m.tid = h.ulTid;
    m.seq = h.ulSequence;
    m.serial = h.ulSerial;
    m.level = h.ulLevel;
    m.hours = h.ucHours;
    m.minutes = h.ucMinutes;
    m.seconds = h.ucSeconds;
    m.hundredths = h.ucHundredths;
    m.rawType = h.ucType;
    m.payloadLength = h.cbPayload;
    if (elementBytes < VELT_HEADER_SIZE) {
        m.problem = "the queue element is shorter than a block header";
        return;
    }
    // The length must fit both the element and the bytes really copied, since the image may hold
    // less than the header promises.
    if (!PayloadFits(h.cbPayload, elementBytes) || imageBytes < VELT_HEADER_SIZE + size_t{h.cbPayload}) {
        m.problem = "payload length beyond the block";
        return;
    }
    const uint8_t *payload = image + VELT_HEADER_SIZE;
    switch (h.ucType) {
        case VELT_MSG_TEXT:
        case VELT_MSG_CHECK:
            // The terminator (and any zeros behind it) ends the text. A zero
            // before other bytes stays in it, so that what follows is shown
            // too, marked as the zero it follows; a payload without a
            // terminator is shown whole.
            m.text.assign(reinterpret_cast<const char *>(payload), TextLength(payload, h.cbPayload));
            m.kind = h.ucType == VELT_MSG_TEXT ? MessageKind::Text : MessageKind::Check;
            break;
        case VELT_MSG_HEX:
            m.bytes.assign(payload, payload + h.cbPayload);
            m.kind = MessageKind::Hex;
            break;
        case VELT_MSG_ERRORINFO: {
            // A longer payload is accepted, and what follows the structure is ignored.
            if (h.cbPayload < VELT_ERROR_INFO_SIZE) {
                m.problem = "an error info block needs " + std::to_string(VELT_ERROR_INFO_SIZE) + " bytes of payload";
                return;
            }
            VELT_ERROR_INFO e;
            std::memcpy(&e, payload, sizeof e);
            ErrorInfoFields &f = m.errorInfo;
#define VELT_VIEW_DECODE_TEXT(name) Field(f.name, e.name, sizeof e.name);
#define VELT_VIEW_DECODE_NUMBER(name, type) f.name = static_cast<type>(e.name);
            VELT_VIEW_ERROR_INFO_FIELDS(VELT_VIEW_DECODE_TEXT, VELT_VIEW_DECODE_NUMBER)
#undef VELT_VIEW_DECODE_TEXT
#undef VELT_VIEW_DECODE_NUMBER
            m.kind = MessageKind::ErrorInfo;
            break;
        }
        default: m.problem = "unknown type"; break;
    }
}

} // namespace veltview
