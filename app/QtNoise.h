#pragma once
// Qt's platform plugins write warnings on standard error that say nothing to an operator and nothing wrong
// about the program (the offscreen plugin's unimplemented calls, a runtime folder Qt picks for itself). They
// are dropped here, one row per known wording, so that standard error carries only what needs reading; every
// other message still reaches Qt's own handler. A display that cannot be opened (a DISPLAY whose server is
// gone) ends the program with one line in Portuguese and code 1, where Qt would abort.
#include <QString>

namespace kelthar {

// Whether a Qt message is one of the known harmless warnings.
bool isQtNoise(const QString& message);

// Installs the filter; call once, before the application object exists, so that what its constructor says is
// filtered too.
void silenceQtNoise();

}  // namespace kelthar
