#pragma once
// After a failed load: files of a model folder that are damaged (a JSON file that does
// not parse, a safetensors file whose header does not parse or whose data runs past its
// end) are deleted with a log line, so that the next set-up downloads them again. Files
// that are well-formed stay, even when the runtime cannot use them (an unknown
// architecture is reported, never deleted).

#include <QString>
#include <QStringList>

namespace qv::llm {

// Returns the names of the files it deleted.
QStringList removeDamagedModelFiles(const QString& folder);

}  // namespace qv::llm
