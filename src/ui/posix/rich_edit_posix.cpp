#include "ui/texts.h"

// The console front end has no rich edit control and no common controls.
void RichEditLoader::Load() {}
void RichEditLoader::Release() {}
