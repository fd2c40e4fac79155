/*
 * Turns a playlist XML document into a sorted Playlist. The text is converted to UTF-8 and parsed
 * in place by pugixml, as a fragment and with reference decoding off. It is rejected when nested
 * past kMaxDepth, then checked and decoded by MakeStrict. Each ELEM element at any depth becomes
 * an item, and ELEMs without a source are dropped, with their ids reported. The Load functions
 * wrap the parse with log lines and return true only for an Ok status.
 */
#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "core/Logger.h"
#include "core/Text.h"
#include "platform/FileSystem.h"
#include "schedule/Playlist.h"
#include "schedule/XmlText.h"

namespace orv {

namespace {

// Guards the recursive walks below against documents nested without end.
constexpr int kMaxDepth = 256;

// The names are tried in this order, so an earlier name wins even when a later one comes first in
// the document.
const char* const kSourceNames[] = {"File", "Path", "FilePath", "AudioFile", "URL", "Url", "FileName", "Name"};
const char* const kCategoryNames[] = {"Category", "Type", "MaterialType", "ContentType", "Kind"};

std::string NodeText(const pugi::xml_node& node) {
    // Text of the element and all its descendants, as the DOM's text property gives it.
    std::string text;
    // An iterative pre-order walk, so deep nesting uses no stack.
    for (pugi::xml_node n = node.first_child(); n;) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text += n.value();
        if (n.first_child()) {
            n = n.first_child();
        } else {
            while (n && n != node && !n.next_sibling()) n = n.parent();
            if (!n || n == node) break;
            n = n.next_sibling();
        }
    }
    return text;
}

// A missing child is an empty node and yields an empty string.
std::string ChildText(const pugi::xml_node& elem, const char* name) { return Trim(NodeText(elem.child(name))); }

uint32_t ChildNumber(const pugi::xml_node& elem, const char* name, uint32_t fallback) {
    const std::string text = ChildText(elem, name);
    // Only an empty or absent child uses the fallback; any other text goes to ParseUInt32Prefix.
    return text.empty() ? fallback : ParseUInt32Prefix(text);
}

std::string FirstDescendantText(const pugi::xml_node& elem, const char* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Every element of that name counts, not only the first.
        std::string found;
        // find_node searches descendants and stops at the first true return. An element of the
        // name whose text trims to empty does not stop the search.
        elem.find_node([&](const pugi::xml_node& n) {
            if (n.type() != pugi::node_element || std::strcmp(n.name(), names[i]) != 0) return false;
            found = Trim(NodeText(n));
            return !found.empty();
        });
        if (!found.empty()) return found;
    }
    return {};
}

// Counts levels below root. It returns as soon as kMaxDepth is passed, so an extreme nesting is
// not walked to its end.
int Depth(const pugi::xml_node& root) {
    int maxDepth = 0;
    int depth = 0;
    for (pugi::xml_node n = root.first_child(); n;) {
        if (n.first_child()) {
            n = n.first_child();
            maxDepth = std::max(maxDepth, ++depth);
            if (maxDepth > kMaxDepth) return maxDepth;
        } else {
            while (n && n != root && !n.next_sibling()) {
                n = n.parent();
                --depth;
            }
            if (!n || n == root) break;
            n = n.next_sibling();
        }
    }
    return maxDepth;
}

// What a strict parser demands and pugixml lets pass: one root element and no text beside it,
// and references that are defined and name allowed characters. pugixml is told to leave the
// references alone (it would keep a bare "&" or an unknown entity as written, and cut a value
// at "&#0;"); they are replaced here. No recursion: the depth is checked before.
bool MakeStrict(pugi::xml_document& doc) {
    // A fragment parse keeps top-level text in the tree; this pass rejects any such text and
    // demands exactly one element.
    int roots = 0;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element) ++roots;
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) return false;
    }
    if (roots != 1) return false;
    for (pugi::xml_node n = doc.first_child(); n;) {
        if (n.type() == pugi::node_pcdata && std::strchr(n.value(), '&')) {
            const std::optional<std::string> text = DecodeXmlReferences(n.value());
            if (!text) return false;
            n.set_value(text->c_str());
        }
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            // A raw '<' in an attribute value passes pugixml but not a strict parser.
            if (std::strchr(a.value(), '<')) return false;
            if (!std::strchr(a.value(), '&')) continue;
            const std::optional<std::string> value = DecodeXmlReferences(a.value());
            if (!value) return false;
            a.set_value(value->c_str());
        }
        if (n.first_child()) {
            n = n.first_child();
        } else {
            while (n && !n.next_sibling()) n = n.parent();
            if (!n) break;
            n = n.next_sibling();
        }
    }
    return true;
}

// PlanStartTime falls back to StartTime, and StopTime to start plus Runtime. For example,
// StartTime 3600000 and Runtime 180000 alone give start 3600000 and stop 3780000.
PlaylistItem ItemFromElem(const pugi::xml_node& elem, uint32_t index) {
    PlaylistItem item;
    item.id = ChildText(elem, "ID");
    const uint32_t startTime = ChildNumber(elem, "StartTime", 0);
    item.plannedStartMs = ChildNumber(elem, "PlanStartTime", startTime);
    item.durationMs = ChildNumber(elem, "Runtime", 0);
    item.stopMs = ChildNumber(elem, "StopTime", item.plannedStartMs + item.durationMs);
    item.source = FirstDescendantText(elem, kSourceNames, std::size(kSourceNames));
    item.category = ToLower(FirstDescendantText(elem, kCategoryNames, std::size(kCategoryNames)));
    item.playlistIndex = index;
    return item;
}

}  // namespace

PlaylistParseReport ParsePlaylistXml(std::string_view xml, uint32_t dateKey, Playlist& playlist) {
    playlist.items.clear();
    playlist.date = dateKey;
    PlaylistParseReport report;

    // pugixml resolves no external references and expands no entities; MakeStrict replaces the
    // predefined ones. As a fragment, text beside the root element stays in the tree, to be seen.
    std::optional<std::string> text = XmlDocumentToUtf8(xml);
    // Declared after `text`, so it is destroyed first; the in-place parse points into that buffer.
    pugi::xml_document doc;  // parses `text` in place, and goes before it
    // Without parse_escapes, references stay as written for MakeStrict to decode or reject.
    const unsigned options = (pugi::parse_default | pugi::parse_fragment) & ~pugi::parse_escapes;
    if (!text || !doc.load_buffer_inplace(text->data(), text->size(), options, pugi::encoding_utf8) ||
        Depth(doc) > kMaxDepth || !MakeStrict(doc)) {
        report.status = PlaylistParseStatus::NotXml;
        return report;
    }

    // Matches ELEM at any depth in document order. `index` counts every match, so playlistIndex
    // keeps the document position of dropped ELEMs too.
    const pugi::xpath_node_set elems = doc.select_nodes("//ELEM");
    report.elemCount = elems.size();
    uint32_t index = 0;
    for (const pugi::xpath_node& node : elems) {
        PlaylistItem item = ItemFromElem(node.node(), index++);
        if (item.source.empty()) {
            report.droppedIds.push_back(std::move(item.id));
            continue;
        }
        playlist.items.push_back(std::move(item));
    }
    // Stable, so items equal in start and id keep document order.
    std::stable_sort(playlist.items.begin(), playlist.items.end(), ByStart);

    // With no ELEMs at all the status is NoElems; when ELEMs exist but all were dropped, it is
    // NoPlayableItems.
    if (elems.empty()) {
        report.status = PlaylistParseStatus::NoElems;
    } else if (playlist.items.empty()) {
        report.status = PlaylistParseStatus::NoPlayableItems;
    } else {
        report.status = PlaylistParseStatus::Ok;
    }
    return report;
}

bool LoadPlaylistXml(const std::string& path, uint32_t dateKey, Playlist& playlist) {
    // The read is capped at kMaxPlaylistBytes. On failure the playlist is still emptied and dated,
    // as a failed parse would leave it.
    const auto xml = platform::ReadFile(path, kMaxPlaylistBytes);
    if (!xml) {
        playlist.items.clear();
        playlist.date = dateKey;
        Logger::Error("Could not parse playlist XML: " + path);
        return false;
    }
    return LoadPlaylistXmlText(*xml, path, dateKey, playlist);
}

bool LoadPlaylistXmlText(std::string_view xml, const std::string& origin, uint32_t dateKey, Playlist& playlist) {
    const PlaylistParseReport report = ParsePlaylistXml(xml, dateKey, playlist);
    if (report.status == PlaylistParseStatus::NotXml) {
        Logger::Error("Could not parse playlist XML: " + origin);
        return false;
    }
    // NoElems logs this line and then the general zero-items line below; NoPlayableItems logs each
    // dropped id first.
    if (report.status == PlaylistParseStatus::NoElems) Logger::Error("Playlist XML has zero ELEM nodes: " + origin);
    for (const std::string& id : report.droppedIds) Logger::Error("Playlist item has no file path, id=" + id);
    if (report.status != PlaylistParseStatus::Ok) {
        Logger::Error("Playlist XML produced zero playable items: " + origin);
        return false;
    }
    // snprintf cuts the message at 255 characters rather than overrunning the buffer.
    char line[256];
    std::snprintf(line, sizeof line, "Playlist XML parsed: %lu nodes, %llu playable items, date=%lu",
                  static_cast<unsigned long>(report.elemCount),
                  static_cast<unsigned long long>(playlist.items.size()), static_cast<unsigned long>(dateKey));
    Logger::Info(line);
    return true;
}

}  // namespace orv
