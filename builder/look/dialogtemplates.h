// Dialog templates: read from resource files, checked against what the
// updater's dialogs need, listed, and written as the package's template set.
//
// A template is the in-memory form CreateDialogIndirectParamA takes; all
// fields little-endian, strings NUL-terminated UTF-16.
//   DLGTEMPLATE:   u32 style | u32 extended style | u16 control count |
//                  i16 x, y, cx, cy | menu | class | caption |
//                  [style has DS_SETFONT: u16 point size | face name]
//     each control, at a 4-byte boundary from the template's start:
//                  u32 style | u32 extended style | i16 x, y, cx, cy | u16 id |
//                  class | text | u16 creation data size | creation data
//   DLGTEMPLATEEX: u16 version 1 | u16 0xFFFF | u32 help id | u32 extended
//                  style | u32 style | u16 control count | i16 x, y, cx, cy |
//                  menu | class | caption | [DS_SETFONT: u16 point size |
//                  u16 weight | u8 italic | u8 character set | face name]
//     each control, at a 4-byte boundary:
//                  u32 help id | u32 extended style | u32 style |
//                  i16 x, y, cx, cy | u32 id | class | text |
//                  u16 creation data size | creation data
//   menu, class, text: u16 0 for none, 0xFFFF and a u16 number, or a string.
//   Control class numbers 0x80-0x85 are Button, Edit, Static, ListBox,
//   ScrollBar and ComboBox.
//
// DialogTemplateSet, the body of TAG_DIALOGS: ten u32 offsets (template
// numbers 0-9) from the set's start, then the templates, each padded to 4
// bytes. The updater copies a template together with everything behind it
// in the set into one 16384-byte block, so for every number the set's size
// less the template's offset must be at most 16384: in effect all the
// templates together must fit 16384 bytes. Number 8 is never looked up; its
// offset is template 0's.
#ifndef ZORVAT_BUILDER_DIALOGTEMPLATES_H
#define ZORVAT_BUILDER_DIALOGTEMPLATES_H

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "builder/write/packagewriter.h"
#include "builder/look/resources.h"
#include "package/format.h"

struct DialogControl {
    uint32_t style = 0, exStyle = 0, helpId = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint32_t id = 0;
    uint16_t classNumber = 0;   // 0x80-0x85 (or another number); 0 when named
    std::string className;      // "Button" for 0x80 and so on; the name as written otherwise
    bool textIsNumber = false;  // a resource number (an icon's, say) instead of a text
    uint16_t textNumber = 0;
    std::string text;           // UTF-8
    uint16_t creationDataSize = 0;
};

struct DialogTemplate {
    bool extended = false;      // DLGTEMPLATEEX
    uint32_t style = 0, exStyle = 0, helpId = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::string menu;           // empty: none; a number is written "#N"
    std::string className;      // empty: the system's dialog class
    std::string caption;
    bool hasFont = false;
    uint16_t pointSize = 0, weight = 0;
    uint8_t italic = 0, charset = 0;
    std::string face;
    std::vector<DialogControl> controls;
    size_t length = 0;          // bytes from the start to the end of the last control
};

// Reads a template; throws std::runtime_error saying what does not parse
// and at which byte.
DialogTemplate parseDialogTemplate(const Bytes& bytes);

// What a template is for: "the frame in framed mode", "the finish page".
std::string templateRole(uint32_t number);

// The controls and styles the dialog of a template number needs. Errors are
// what would keep the updater's dialog from working (a missing control that
// a page needs, a window class the updater does not have); warnings are
// what only looks or works worse (a missing optional control such as the
// results list, a visible placeholder the updater paints over).
struct TemplateFindings {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};
TemplateFindings checkDialogTemplate(uint32_t number, const DialogTemplate& dialog);

// What the updater does with control id in the dialog of a template number
// ("folder field"); empty for a control it does not know.
std::string controlRole(uint32_t number, uint32_t id);

// Pages larger than the frame's page area (control 1006) overlap the
// frame's buttons: a warning for each.
void checkPagesFitFrames(const std::map<uint32_t, DialogTemplate>& templates, std::vector<std::string>& warnings);

// The dialog templates of a resource file by template number (resource
// type 5, numbered 0-7, 9 or 10). Throws std::runtime_error naming fileName for
// a dialog with another number or a name, and for a number given twice.
std::map<uint32_t, Bytes> dialogsInResources(const std::vector<ResourceEntry>& entries, const std::string& fileName);

// The set as the updater reads it, from the templates of numbers 0-7, 9 and
// 10 (8 is left empty). Throws std::runtime_error when a number has no
// template or the templates together pass the 16384-byte block.
Bytes writeTemplateSet(const std::array<Bytes, TEMPLATE_COUNT>& templates);

// The template bytes of each number in a set (8, numbers whose offsets lie
// outside the set and numbers past an older set's table: empty), each
// running to the end of the set as the updater copies it.
std::array<Bytes, TEMPLATE_COUNT> templatesInSet(const Bytes& set);

// For listings: a style's flag names ("WS_CHILD | WS_VISIBLE | DS_SETFONT"),
// of a dialog or of a control (whose low 16 bits belong to its class and
// are given in hex); a control ID with its standard name ("1 (IDOK)").
std::string styleNames(uint32_t style, bool isControl);
std::string controlIdName(uint32_t id);

#endif
