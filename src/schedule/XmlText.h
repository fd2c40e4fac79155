#pragma once

#include <optional>
#include <string>
#include <string_view>

// The strict reading of XML text that the playlist parser leaves to us: the document's
// encoding, the characters XML allows, and entity and character references.
namespace orv {

// The document as UTF-8 without a byte-order mark. The encoding comes from a byte-order mark
// (UTF-8, UTF-16, UTF-32), else from the first characters' byte pattern (UTF-16, UTF-32
// without a mark), else from the XML declaration's encoding, else UTF-8. No value when the
// declared encoding is unknown, the bytes are not valid in the encoding, or the text holds a
// character XML does not allow (a control character, a lone surrogate, U+FFFE, U+FFFF).
std::optional<std::string> XmlDocumentToUtf8(std::string_view bytes);

// Character data or an attribute value as written, with its references replaced: the five
// predefined entities and decimal or hexadecimal character references. No value for a bare
// "&", an entity the document cannot define for us, a malformed reference, or a reference to a
// character XML does not allow ("&#0;" among them).
std::optional<std::string> DecodeXmlReferences(std::string_view raw);

}  // namespace orv
