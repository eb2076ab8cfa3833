// Dialog templates: the default set, the parser on both template forms and
// on damaged bytes, the checks of each dialog's controls, resource files,
// and the 16 KiB limit of the set.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "builder/look/defaultdialogs.h"
#include "builder/look/dialogtemplates.h"
#include "builder/look/resources.h"
#include "tests/support/testfiles.h"

namespace {

// Hand-built templates for the parser: fields in the order the formats give.
struct ControlSpec {
    // The id is written as 32 bits in the extended form and as 16 bits in the plain form; see the
    // branch in makeTemplate's control loop.
    uint32_t id;
    uint16_t classNumber;       // 0: className is written as a string
    // Read only when classNumber is 0. An empty name then writes just a zero terminator, which the
    // parser refuses as a control with no window class.
    std::string className;
    uint32_t style;
    std::string text;
    // Written after a 16-bit size. The next control is then padded to a 4-byte boundary, so the
    // bytes here move where that control starts.
    Bytes creationData;
};

// Writes each char as one UTF-16 unit by widening its byte as unsigned, then ends with a zero
// unit. An empty string writes only that terminator.
void appendText(Bytes& out, const std::string& text) {
    for (char c : text) appendU16(out, static_cast<uint8_t>(c));
    appendU16(out, 0);
}

// Lays out the dialog header, the caption, the font block when the style has 0x40, and then each
// control. Position and size are fixed: the dialog is 200 by 100 at 0,0, and every control is 30
// by 12 at 1,2, which the parse test checks. No padding follows the last control, so the parser's
// length must equal the returned size.
Bytes makeTemplate(bool extended, uint32_t style, const std::vector<ControlSpec>& controls,
                   const std::string& caption = "") {
    Bytes out;
    if (extended) {
        // The extended form opens with version 1 and the 0xFFFF signature, then help id, extended
        // style and style. The plain form has style, then extended style.
        appendU16(out, 1);
        appendU16(out, 0xFFFF);
        appendU32(out, 0);   // help id
        appendU32(out, 0);   // extended style
        appendU32(out, style);
    } else {
        appendU32(out, style);
        appendU32(out, 0);
    }
    // The control count takes 16 bits. In the plain form it sits at offset 8, after the two 32-bit
    // style words, which the liar case overwrites.
    appendU16(out, static_cast<uint32_t>(controls.size()));
    // x, y, cx and cy of the dialog, in that order.
    for (int field : {0, 0, 200, 100}) appendU16(out, static_cast<uint32_t>(field));
    appendU16(out, 0);   // no menu
    appendU16(out, 0);   // the dialog class
    appendText(out, caption);
    // The font block is written only when style bit 0x40 is set, as in CHILD_VISIBLE_FONT. The
    // plain form has point size and face; the extended form adds weight 700, italic 1 and a zero
    // charset byte between them.
    if (style & 0x40) {
        appendU16(out, 8);
        if (extended) {
            appendU16(out, 700);
            out.push_back(1);   // italic
            out.push_back(0);
        }
        appendText(out, "MS Sans Serif");
    }
    for (const ControlSpec& c : controls) {
        while (out.size() % 4) out.push_back(0);
        if (extended) {
            appendU32(out, 0);
            appendU32(out, 0);
            appendU32(out, c.style);
        } else {
            appendU32(out, c.style);
            appendU32(out, 0);
        }
        for (int field : {1, 2, 30, 12}) appendU16(out, static_cast<uint32_t>(field));
        if (extended) appendU32(out, c.id);
        else appendU16(out, c.id);
        // A class given as a number is 0xFFFF followed by that number; for example, 0x82 is
        // reported by the parser as "Static". Otherwise the name is written as text.
        if (c.classNumber) {
            appendU16(out, 0xFFFF);
            appendU16(out, c.classNumber);
        } else {
            appendText(out, c.className);
        }
        appendText(out, c.text);
        // For the Browse control this writes 3, then 9, 8, 7, which leaves the Cancel control
        // after it needing one padding byte.
        appendU16(out, static_cast<uint32_t>(c.creationData.size()));
        out.insert(out.end(), c.creationData.begin(), c.creationData.end());
    }
    return out;
}

// The child bit 0x40000000 and the visible bit 0x10000000 that the checks demand of pages, plus
// 0x40 so makeTemplate writes the font block.
const uint32_t CHILD_VISIBLE_FONT = 0x50000040;

// Reads the default resource file and keeps its dialogs by number. Both calls get "defaults" as
// the name used in their messages.
std::map<uint32_t, Bytes> defaultTemplates() {
    return dialogsInResources(readResourceFile(defaultDialogResources(), "defaults"), "defaults");
}

TEST(DialogTemplates, DefaultSetHasEveryTemplateWithAllItsControls) {
    std::map<uint32_t, Bytes> templates = defaultTemplates();
    std::map<uint32_t, DialogTemplate> parsed;
    std::array<Bytes, TEMPLATE_COUNT> set;
    // Number 8 is left out: the default set has no template 8, which is checked after the loop.
    for (uint32_t number : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10}) {
        SCOPED_TRACE(number);
        ASSERT_EQ(templates.count(number), 1u);
        DialogTemplate dialog = parseDialogTemplate(templates[number]);
        TemplateFindings findings = checkDialogTemplate(number, dialog);
        EXPECT_EQ(findings.errors, std::vector<std::string>{});
        EXPECT_EQ(findings.warnings, std::vector<std::string>{});   // the optional controls too
        EXPECT_EQ(dialog.face, "MS Sans Serif");
        EXPECT_EQ(dialog.pointSize, 8);
        parsed[number] = dialog;
        // The resource entry may hold more bytes than the template. Only the first dialog.length
        // bytes go into the set that is written below.
        set[number] = Bytes(templates[number].begin(), templates[number].begin() + dialog.length);
    }
    EXPECT_EQ(templates.count(8), 0u);
    std::vector<std::string> warnings;
    // Compares each page's size against the frames. The defaults must give no warnings.
    checkPagesFitFrames(parsed, warnings);
    EXPECT_EQ(warnings, std::vector<std::string>{});
    // The results list is a list view in report view without a header.
    for (uint32_t number : {4, 6}) {
        // Control 1013 is the results list in both templates 4 and 6.
        auto list = std::find_if(parsed[number].controls.begin(), parsed[number].controls.end(),
                                 [](const DialogControl& c) { return c.id == 1013; });
        ASSERT_NE(list, parsed[number].controls.end());
        EXPECT_EQ(list->style & 0x3, 0x1u);      // LVS_REPORT
        EXPECT_NE(list->style & 0x4000, 0u);     // LVS_NOCOLUMNHEADER
    }

    // Written and read back as the updater copies them: each number's bytes
    // start with its template and the whole rest fits the 16 KiB block.
    Bytes written = writeTemplateSet(set);
    // Each entry holds the bytes from that template's start to the end of what was written. That
    // is why the check is that the original is a prefix, not that the two are equal.
    std::array<Bytes, TEMPLATE_COUNT> back = templatesInSet(written);
    for (uint32_t number : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10}) {
        ASSERT_GE(back[number].size(), set[number].size());
        EXPECT_TRUE(std::equal(set[number].begin(), set[number].end(), back[number].begin())) << number;
        EXPECT_LE(back[number].size(), size_t(TEMPLATE_BLOCK_SIZE));
        // The written set begins with a table of 32-bit offsets, one per number, at number * 4.
        EXPECT_EQ(getU32(written, number * 4) % 4, 0u) << "templates start on 4-byte boundaries";
    }
    // Slot 8 has no template of its own and holds the same offset as template 0.
    EXPECT_EQ(getU32(written, 8 * 4), getU32(written, 0));
}

TEST(DialogTemplates, ParsesBothFormsWithEveryKindOfField) {
    // The controls cover a class given by number, a class given by name, creation data, and a
    // control that must be found after alignment padding.
    std::vector<ControlSpec> controls = {
        {1000, 0x82, "", 0x50000000, "Hello", {}},
        {1013, 0, "SysListView32", 0x50004001, "", {}},
        {1005, 0x80, "", 0x50010000, "B&rowse", {9, 8, 7}},   // creation data, then the next control aligned
        {2, 0x80, "", 0x50010000, "Cancel", {}},
    };
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "DLGTEMPLATEEX" : "DLGTEMPLATE");
        Bytes bytes = makeTemplate(extended, CHILD_VISIBLE_FONT, controls, "Caption");
        DialogTemplate dialog = parseDialogTemplate(bytes);
        EXPECT_EQ(dialog.extended, extended);
        EXPECT_EQ(dialog.style, CHILD_VISIBLE_FONT);
        EXPECT_EQ(dialog.cx, 200);
        EXPECT_EQ(dialog.cy, 100);
        EXPECT_EQ(dialog.caption, "Caption");
        EXPECT_EQ(dialog.face, "MS Sans Serif");
        EXPECT_EQ(dialog.weight, extended ? 700 : 0);
        // The length equals the whole buffer because makeTemplate adds nothing after the last
        // control.
        EXPECT_EQ(dialog.length, bytes.size());
        ASSERT_EQ(dialog.controls.size(), 4u);
        EXPECT_EQ(dialog.controls[0].className, "Static");
        EXPECT_EQ(dialog.controls[0].text, "Hello");
        EXPECT_EQ(dialog.controls[1].className, "SysListView32");
        EXPECT_EQ(dialog.controls[2].creationDataSize, 3);
        EXPECT_EQ(dialog.controls[3].id, 2u);
        EXPECT_EQ(dialog.controls[3].text, "Cancel");
        EXPECT_EQ(dialog.controls[3].x, 1);
        EXPECT_EQ(dialog.controls[3].cy, 12);

        // Every shorter piece is refused with where it ends, never read past.
        for (size_t length = 0; length < bytes.size(); ++length) {
            Bytes cut(bytes.begin(), bytes.begin() + length);
            EXPECT_THROW(parseDialogTemplate(cut), std::runtime_error) << length;
        }
    }
    // A count beyond the controls there are, and a control without a class.
    Bytes liar = makeTemplate(false, CHILD_VISIBLE_FONT, controls);
    // Claims 5 controls where 4 were written, so the parser runs out of bytes looking for the
    // fifth.
    putU16(liar, 8, 5);
    EXPECT_THROW(parseDialogTemplate(liar), std::runtime_error);
    // A control with classNumber 0 and an empty name, so its class field is a bare terminator.
    Bytes classless = makeTemplate(false, 0x50000000, {{7, 0, "", 0x50000000, "x", {}}});
    try {
        parseDialogTemplate(classless);
        ADD_FAILURE() << "a control without a class was read";
    } catch (const std::runtime_error& e) {
        // The message must give this reason, not only refuse.
        EXPECT_NE(std::string(e.what()).find("no window class"), std::string::npos) << e.what();
    }
}

// A dialog that lacks what the updater needs is an error naming the control
// and its role; what only looks worse is a warning.
TEST(DialogTemplates, ChecksNameTheControlAndItsRole) {
    std::map<uint32_t, Bytes> templates = defaultTemplates();
    // Parses the default template afresh and drops every control with the given id. Each case then
    // differs from the default by that one control.
    auto without = [&](uint32_t number, uint32_t id) {
        DialogTemplate dialog = parseDialogTemplate(templates[number]);
        dialog.controls.erase(std::remove_if(dialog.controls.begin(), dialog.controls.end(),
                                             [&](const DialogControl& c) { return c.id == id; }),
                              dialog.controls.end());
        return dialog;
    };
    // Parses the default template and applies one edit, so each case carries a single change.
    auto changed = [&](uint32_t number, const std::function<void(DialogTemplate&)>& change) {
        DialogTemplate dialog = parseDialogTemplate(templates[number]);
        change(dialog);
        return dialog;
    };
    // Returns a reference into d, so a change can edit one control in place.
    auto control = [](DialogTemplate& d, uint32_t id) -> DialogControl& {
        return *std::find_if(d.controls.begin(), d.controls.end(), [&](const DialogControl& c) { return c.id == id; });
    };
    // error selects whether the single expected finding is looked for in errors or in warnings.
    // Every entry of words must appear in that finding.
    struct Case {
        const char* name;
        uint32_t number;
        DialogTemplate dialog;
        bool error;
        std::vector<const char*> words;
    } cases[] = {
        {"folder field missing", 2, without(2, 1004), true, {"template 2", "1004", "folder field"}},
        {"Browse missing", 9, without(9, 1005), true, {"1005", "Browse button"}},
        {"page area missing", 0, without(0, 1006), true, {"1006", "page area"}},
        {"Back missing", 1, without(1, 1007), true, {"1007", "Back button"}},
        {"bar area missing", 4, without(4, 1009), true, {"1009", "progress bar area"}},
        {"outcome missing", 6, without(6, 1000), true, {"1000", "outcome text"}},
        {"folder list missing", 7, without(7, 0x461), true, {"1121 (lst2)", "folder list"}},
        {"hidden file list missing", 7, without(7, 0x460), true, {"lst1", "file list"}},
        {"results list missing", 6, without(6, 1013), false, {"1013", "results list"}},
        {"billboard area missing", 0, without(0, 1011), false, {"1011", "billboard area"}},
        {"a page text missing", 5, without(5, 1002), false, {"1002", "third text"}},
        {"finish page showing its outcome format", 6,
         changed(6,
                 [](DialogTemplate& d) {
                     // A control holding only an id and a class name; the rest stays
                     // default-constructed.
                     DialogControl text;
                     text.id = 1001;
                     text.className = "Static";
                     d.controls.push_back(text);
                 }),
         false, {"1001", "entry 2 of string table 5", "%s"}},
        {"folder field is a static", 2, changed(2, [&](DialogTemplate& d) { control(d, 1004).className = "Static"; }),
         true, {"1004", "is a Static", "an edit field"}},
        {"results list not in report view", 4,
         changed(4, [&](DialogTemplate& d) { control(d, 1013).style &= ~0x3u; }), false, {"report view"}},
        {"visible billboard area", 1,
         changed(1, [&](DialogTemplate& d) { control(d, 1011).style |= 0x10000000; }), false, {"1011", "visible"}},
        {"page not a child", 3, changed(3, [](DialogTemplate& d) { d.style &= ~0x40000000u; }), true, {"WS_CHILD"}},
        {"frame 0 not a child", 0, changed(0, [](DialogTemplate& d) { d.style &= ~0x40000000u; }), true, {"WS_CHILD"}},
        {"full-screen frame a child", 1, changed(1, [](DialogTemplate& d) { d.style |= 0x40000000u; }), true,
         {"pop-up"}},
        {"page never shown", 5, changed(5, [](DialogTemplate& d) { d.style &= ~0x10000000u; }), true, {"WS_VISIBLE"}},
        {"a class the updater lacks", 3,
         changed(3,
                 [](DialogTemplate& d) {
                     // An extra control with a class name outside those the checks accept.
                     DialogControl extra;
                     extra.id = 1500;
                     extra.className = "RichEdit20A";
                     d.controls.push_back(extra);
                 }),
         true, {"1500", "RichEdit20A"}},
        {"a menu", 9, changed(9, [](DialogTemplate& d) { d.menu = "#5"; }), true, {"menu"}},
    };
    // Each case is checked against the number it names, which selects the rules for that template.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemplateFindings findings = checkDialogTemplate(c.number, c.dialog);
        const std::vector<std::string>& found = c.error ? findings.errors : findings.warnings;
        // Exactly one finding of the expected kind, so the change causes that message and no other
        // of its kind.
        ASSERT_EQ(found.size(), 1u) << (found.empty() ? "" : found[0]);
        // A warning case must also leave the errors empty.
        if (!c.error) {
            EXPECT_TRUE(findings.errors.empty()) << findings.errors[0];
        }
        for (const char* word : c.words) EXPECT_NE(found[0].find(word), std::string::npos) << found[0];
    }
}

TEST(DialogTemplates, PagesLargerThanThePageAreaAreWarnedAbout) {
    std::map<uint32_t, DialogTemplate> parsed;
    // Every default template is parsed, so the check sees all frames and pages.
    for (auto& [number, bytes] : defaultTemplates()) parsed[number] = parseDialogTemplate(bytes);
    // A height of 200 is taller than the page area in either frame, so there is one warning per
    // frame.
    parsed[4].cy = 200;
    std::vector<std::string> warnings;
    checkPagesFitFrames(parsed, warnings);
    ASSERT_EQ(warnings.size(), 2u);   // against both frames
    // The first warning must name the page and include "buttons".
    EXPECT_NE(warnings[0].find("template 4"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("buttons"), std::string::npos) << warnings[0];
}

TEST(DialogTemplates, SetPastTheTemplateBlockIsRefused) {
    std::array<Bytes, TEMPLATE_COUNT> set;
    for (auto& [number, bytes] : defaultTemplates()) set[number] = bytes;
    EXPECT_NO_THROW(writeTemplateSet(set));
    // Together the templates may take 16384 bytes: the first one is copied
    // with all that follows it.
    size_t others = 0;
    // Each template counts rounded up to a multiple of 4, the alignment the set uses; for example,
    // 510 bytes count as 512.
    for (uint32_t n : {0, 1, 2, 3, 4, 5, 6, 7, 10}) others += (set[n].size() + 3) & ~size_t(3);
    // Template 9 takes exactly the rest, so the aligned total is 16384 and the write must still
    // succeed. The offset table is not counted in that limit.
    set[9].resize(TEMPLATE_BLOCK_SIZE - others, 0);
    EXPECT_NO_THROW(writeTemplateSet(set));
    // Four more bytes make 16388, which the message must report beside the 16384 limit.
    set[9].resize(set[9].size() + 4, 0);
    try {
        writeTemplateSet(set);
        ADD_FAILURE() << "an oversized set was written";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("16388 bytes"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("16384"), std::string::npos) << e.what();
    }
    // Clearing template 5 takes far more than 4 bytes off the total, so the set fits again. The
    // refusal here comes from the empty template.
    set[5].clear();
    EXPECT_THROW(writeTemplateSet(set), std::runtime_error);
}

// A .res file: entries read by type and number; dialogs outside the
// updater's numbers, named dialogs, doubles and damaged files refused.
TEST(ResourceFiles, DialogsAreFoundByNumberAndDamageIsRefused) {
    // Builds one .res entry: data size, header size, type as 0xFFFF plus number, and name as
    // 0xFFFF plus number or as text. After padding to 4 come the data version, flags, language,
    // version and characteristics. The header size is patched in at offset 4 once it is known, and
    // the data is padded to 4.
    auto entry = [](uint16_t type, const std::string& name, uint16_t number, uint16_t language, const Bytes& data) {
        Bytes header;
        appendU32(header, static_cast<uint32_t>(data.size()));
        appendU32(header, 0);   // header size, below
        appendU16(header, 0xFFFF);
        appendU16(header, type);
        if (name.empty()) {
            appendU16(header, 0xFFFF);
            appendU16(header, number);
        } else {
            appendText(header, name);
        }
        while (header.size() % 4) header.push_back(0);
        appendU32(header, 0);
        appendU16(header, 0x1030);
        appendU16(header, language);
        appendU32(header, 0);
        appendU32(header, 0);
        putU32(header, 4, static_cast<uint32_t>(header.size()));
        header.insert(header.end(), data.begin(), data.end());
        while (header.size() % 4) header.push_back(0);
        return header;
    };
    // The empty entry of type 0 and name 0 that opens a .res file. It is 32 bytes long, which the
    // cut cases below rely on.
    Bytes opening = entry(0, "", 0, 0, {});
    Bytes dialog = makeTemplate(false, CHILD_VISIBLE_FONT, {{1000, 0x82, "", 0x50000000, "x", {}}});
    // Two type 5 entries are dialogs; the type 3 entry of 40 bytes is passed over, so only numbers
    // 3 and 9 come back.
    Bytes good = concat({opening, entry(5, "", 3, 0x409, dialog), entry(3, "", 1, 0x409, Bytes(40, 1)),
                         entry(5, "", 9, 0x409, dialog)});
    std::map<uint32_t, Bytes> found = dialogsInResources(readResourceFile(good, "a.res"), "a.res");
    ASSERT_EQ(found.size(), 2u);
    // The returned data is bounded by the entry's data-size field, not by its padded length.
    EXPECT_EQ(found[3], dialog);
    EXPECT_EQ(found[9], dialog);

    // Each file must be refused. "cut inside data" drops the last 8 bytes so the final entry's
    // data overruns the file. "cut inside a header" stops at 36 bytes, 4 bytes into the second
    // entry's header.
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    } cases[] = {
        {"number 8", concat({opening, entry(5, "", 8, 0x409, dialog)}), "dialog 8 is not one of"},
        {"number 12", concat({opening, entry(5, "", 12, 0x409, dialog)}), "dialog 12 is not one of"},
        {"a named dialog", concat({opening, entry(5, "WELCOME", 0, 0x409, dialog)}), "\"WELCOME\" has a name"},
        {"twice", concat({opening, entry(5, "", 2, 0x409, dialog), entry(5, "", 2, 0x407, dialog)}),
         "appears twice (languages 0x0409 and 0x0407)"},
        {"16-bit file", Bytes{0xFF, 5, 0, 0xFF, 2, 0, 0x30, 0x10, 0, 0, 0, 0}, "32-bit"},
        {"cut inside data", slice(good, 0, good.size() - 8), "runs past the end"},
        {"cut inside a header", slice(good, 0, 36), "ends inside a resource header"},
    };
    // Each refusal must carry the file name passed to both calls and the case's own message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            dialogsInResources(readResourceFile(c.file, "vendor.res"), "vendor.res");
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("vendor.res"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
