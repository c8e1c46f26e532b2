/*
 * Checks that loading the test form binds its described components to TTestForm's fields, sets
 * their properties and wires named handlers to events. It also checks that loading fails with an
 * error naming the fault: a wrong class, an unknown property, a wrong value type, a missing
 * handler or field, a handler that does not fit, or a control inside a non-visual component. A
 * form whose class has no resource raises with that name.
 */
#include <string>

#include "TestForm.h"

// Everything the test form's fields need, so that each case breaks just one thing.
static const std::string kBody =
    "  object Button1: TSpeedButton OnClick = Button1Click end\n"
    "  object List1: TCheckListBox end\n"
    "  object Radio1: TRadioButton end\n"
    "  object Radio2: TRadioButton end\n"
    "  object Check1: TCheckBox end\n";

TEST_F(GuiTest, FormFromResourceHasItsComponentsPlacedAndBound) {
  EXPECT_EQ(form->Caption(), "Test form");
  ASSERT_NE(form->Handle(), nullptr);
  // The values checked here come from the description the form was loaded from in GuiTest's SetUp.
  EXPECT_EQ(form->List1->Parent(), form);
  EXPECT_EQ(form->List1->Left(), 8);
  EXPECT_EQ(form->List1->Width(), 200);
  EXPECT_EQ(form->List1->ItemHeight(), 16);
  EXPECT_EQ(GetParent(form->Edit1->Handle()), form->Handle());
  EXPECT_EQ(form->Edit1->Color(), 0xB3FFFFu);
  // The component name is published on the window for tools outside the process.
  const auto atom = static_cast<ATOM>(reinterpret_cast<UINT_PTR>(GetPropA(form->Radio2->Handle(), "ComponentName")));
  char name[64] = {};
  GlobalGetAtomNameA(atom, name, sizeof(name));
  EXPECT_STREQ(name, "Radio2");
  // The speed button's OnClick in the description is bound to Button1Click, so a click raises the
  // count.
  SendMessageA(form->Button1->Handle(), BM_CLICK, 0, 0);
  EXPECT_EQ(form->clicks, 1);
}

TEST_F(GuiTest, BadDescriptionsFailWithAClearError) {
  static const struct {
    std::string text;
    const char* expected;
  } kCases[] = {
      {"object F: TOther\nend\n", "describes TOther, not TTestForm"},
      {"object F: TTestForm\n  object X: TNope\n  end\n" + kBody + "  object Edit1: TEdit end\nend\n",
       "line 2: unknown class TNope"},
      {"object F: TTestForm\n  Bogus = 1\n" + kBody + "  object Edit1: TEdit end\nend\n",
       "line 2: TTestForm has no property Bogus"},
      {"object F: TTestForm\n  Width = \"wide\"\n" + kBody + "  object Edit1: TEdit end\nend\n",
       "line 2: Width needs a number"},
      {"object F: TTestForm\n  OnActivate = Nope\n" + kBody + "  object Edit1: TEdit end\nend\n",
       "no handler Nope"},
      {"object F: TTestForm\n" + kBody + "  object Edit1: TEdit OnKeyPress = Button1Click end\nend\n",
       "Button1Click does not fit the event OnKeyPress"},
      {"object F: TTestForm\n" + kBody + "  object Edit1: TEdit OnClickCheck = Button1Click end\nend\n",
       "Edit1 has no event OnClickCheck"},
      {"object F: TTestForm\n" + kBody + "end\n", "no component Edit1"},
      {"object F: TTestForm\n" + kBody + "  object Edit1: TCheckBox end\nend\n", "no component Edit1 of the expected class"},
      {"object F: TTestForm\n" + kBody + "  object Edit1: TEdit end\n  object D: TOpenDialog\n    object E: TEdit end\n  end\nend\n",
       "D cannot hold controls"},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    // A fresh form for each row, so nothing a failed load left behind carries into the next row.
    // Each text adds kBody and Edit1 so only the named fault is wrong. For example, Button1Click
    // bound to OnKeyPress is refused because its signature does not fit that event.
    TTestForm broken;
    try {
      broken.LoadFromText(kCases[row].text);
      ADD_FAILURE() << "row " << row << ": no error";
    } catch (const EReadError& e) {
      EXPECT_NE(e.Message().find(kCases[row].expected), std::string::npos) << "row " << row << ": " << e.Message();
    }
  }
}

TEST(FormResource, MissingResourceNamesIt) {
  // Without GuiTest a GUI layer is made here by hand. No resource exists for TMissingForm, and the
  // message names it in upper case, which the case-sensitive find relies on.
  TGuiLayer gui;
  class TMissing : public TForm {
  public:
    const char* ClassName() const override { return "TMissingForm"; }
  } missing;
  try {
    missing.Load();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("TMISSINGFORM"), std::string::npos) << e.Message();
  }
}
