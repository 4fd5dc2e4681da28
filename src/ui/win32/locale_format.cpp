// Numbers and times as the user's locale writes them (the replace prompt).
#include "platform/strings.h"
#include "ui/win32/dialogs.h"

void FormatGroupedNumber(int32 value, char* out) {
  // The thousands separator is looked up once: its first character only.
  static char separator[2] = {0, 0};
  static bool looked = false;
  if (!looked) {
    char s[8];
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, s, sizeof(s)) > 0) separator[0] = s[0];
    looked = true;
  }
  char plain[16];
  FormatText(plain, sizeof(plain), "%d", value);
  NUMBERFMTA format = {};
  format.NumDigits = 0;
  format.LeadingZero = 0;
  format.Grouping = 3;
  format.lpDecimalSep = const_cast<char*>(".");
  format.lpThousandSep = separator;
  format.NegativeOrder = 1;  // "-1"
  if (GetNumberFormatA(LOCALE_USER_DEFAULT, 0, plain, &format, out, 20) <= 0) {
    StrCopyBounded(out, plain, 20);
  }
}

void FormatLocalTime(const SYSTEMTIME& time, char* out, int size) {
  char date[64], clock[64];
  if (GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, date, sizeof(date)) <= 0)
    date[0] = 0;
  if (GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, clock, sizeof(clock)) <= 0)
    clock[0] = 0;
  FormatText(out, size, "%s %s", date, clock);
}
