/*
 * GUI tests of how exceptions thrown from event handlers reach the user. A throwing click handler
 * ends in a message box; an OnException handler takes the exception instead; ExceptProc::Handle
 * reports through that same handler. One test diverts HandleException's entry to a hook with
 * TCodePatch, the way the crash facility's hooks do. Another checks that closing a message box
 * reactivates the form only once the message loop runs.
 */
#include <cstring>

#include "TestForm.h"
#include "rtl/ExceptProc.h"
#include "rtl/PatchTargets.h"
#include "tests/support/CodePatch.h"
#include "ui/Dialogs.h"

TEST_F(GuiTest, ExceptionInAClickHandlerIsShownAndTheProgramGoesOn) {
  form->throwMessage = "Falha no bot\xE3o";
  TMessageBoxAnswer answer("Teste", IDOK);
  // The throw passes out of the window procedure only as far as its catch.
  SendMessageA(form->Button1->Handle(), BM_CLICK, 0, 0);
  EXPECT_EQ(answer.Text(), "Falha no bot\xE3o");
  form->throwMessage.clear();
  // With the message cleared, this click does not throw; clicks reaching 2 shows the handler still
  // works after the first throw.
  SendMessageA(form->Button1->Handle(), BM_CLICK, 0, 0);
  EXPECT_EQ(form->clicks, 2);
}

TEST_F(GuiTest, OnExceptionTakesTheExceptionInsteadOfTheBox) {
  // Each row pairs a thrower with the message OnException should receive. A thrown int arrives as
  // "Unknown exception", and an EAbort is not reported at all.
  static const struct {
    std::function<void()> thrower;
    const char* message;  // nullptr: not reported at all
  } kCases[] = {
      {[] { throw Exception("plain"); }, "plain"},
      {[] { throw EConvertError("derived"); }, "derived"},
      {[] { throw std::runtime_error("standard"); }, "standard"},
      {[] { throw 42; }, "Unknown exception"},
      {[] { throw EAbort("silent"); }, nullptr},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    std::string reported;
    TComponent* sender = nullptr;
    int calls = 0;
    // The handlers are replaced in every row and capture that row's locals by reference, so each
    // row starts from zero calls.
    Application->OnException = [&](TComponent* Sender, const Exception& E) {
      ++calls;
      sender = Sender;
      reported = E.Message();
    };
    form->Button1->OnClick = [&](TComponent*) { kCases[row].thrower(); };
    SendMessageA(form->Button1->Handle(), BM_CLICK, 0, 0);
    if (kCases[row].message) {
      EXPECT_EQ(calls, 1) << "row " << row;
      EXPECT_EQ(reported, kCases[row].message) << "row " << row;
      EXPECT_EQ(sender, form->Button1) << "row " << row;
    } else {
      EXPECT_EQ(calls, 0) << "row " << row;
    }
  }
}

TEST_F(GuiTest, RunTimeBoundariesReportThroughTheApplication) {
  // The application's own window, and its handler installed for threads and callbacks.
  EXPECT_EQ(FindWindowA("TApplication", "Teste"), Application->Handle());
  std::string reported;
  Application->OnException = [&](TComponent*, const Exception& E) { reported = E.Message(); };
  // An exception raised outside the message loop, handed over as an exception_ptr, reaches the
  // same OnException.
  ExceptProc::Handle(std::make_exception_ptr(EConvertError("de uma thread")));
  EXPECT_EQ(reported, "de uma thread");
}

namespace {
int hookCalls = 0;
TComponent* hookSender = nullptr;
std::string hookMessage;

// Same calling convention as the member function it replaces.
void __attribute__((thiscall)) HandleExceptionHook(TApplication*, TComponent* Sender, const std::exception_ptr& error) {
  ++hookCalls;
  hookSender = Sender;
  try {
    // The message is read by rethrowing the exception_ptr and catching it as Exception.
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    hookMessage = e.Message();
  }
}

}  // namespace

TEST_F(GuiTest, PatchedHandleExceptionIsTakenAtO2) {
  void* target = PatchTargets::Find(TPatchTargetId::ApplicationHandleException);
  ASSERT_NE(target, nullptr);
  // Both targets have to be found, although only HandleException is patched here.
  ASSERT_NE(PatchTargets::Find(TPatchTargetId::ApplicationShowException), nullptr);
  // mov edi, edi; push ebp; mov ebp, esp: five bytes made to be overwritten.
  const unsigned char prologue[5] = {0x8B, 0xFF, 0x55, 0x8B, 0xEC};
  // The jump overwrites exactly these five bytes, so they must be this two-byte no-op followed by
  // the frame setup.
  EXPECT_EQ(std::memcmp(target, prologue, 5), 0);
  form->throwMessage = "desviado";
  {
    // The patch lives only inside this block. Its destructor restores the prologue before the
    // checks, so a failing EXPECT does not leave the function diverted.
    testsupport::TCodePatch patch(target, reinterpret_cast<void*>(&HandleExceptionHook));
    SendMessageA(form->Button1->Handle(), BM_CLICK, 0, 0);
  }
  // One call, with the button as sender, shows the click's exception went through the jump to the
  // hook.
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(hookSender, form->Button1);
  EXPECT_EQ(hookMessage, "desviado");
}

TEST_F(GuiTest, ClosingAMessageBoxActivatesTheFormAgain) {
  form->Show();
  Application->ProcessMessages();
  // ProcessMessages lets the show and activation messages arrive before the form is checked as the
  // active window.
  ASSERT_EQ(GetActiveWindow(), form->Handle());
  const int before = form->activations;
  EXPECT_GE(before, 1);
  {
    TMessageBoxAnswer answer("Teste", IDYES);
    // The answer presses IDYES, so ConfirmYesNo returns true.
    EXPECT_TRUE(ConfirmYesNo("Continuar?"));
    EXPECT_EQ(answer.Text(), "Continuar?");
  }
  // The activation runs from the message loop, after the handler that showed the box.
  EXPECT_EQ(form->activations, before);
  Application->ProcessMessages();
  // The pending activation arrives only when the loop runs, raising the count by exactly one.
  EXPECT_EQ(form->activations, before + 1);
}
