#pragma once
// The crash facility's 158 customizable message texts: every text its dialogs, reports and
// delivery messages show is one of them, looked up by number. Pure data.
constexpr int kCustomizedTextCount = 158;

extern const char* const kDefaultCustomizedTexts[kCustomizedTextCount];
