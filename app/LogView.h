#pragma once
// Placeholder log view; replaced by the compact view.
#include <QPlainTextEdit>
#include <string>
#include <string_view>
#include <vector>

namespace kelthar {

class LogView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr) : QPlainTextEdit(parent) { setReadOnly(true); }
    void appendLine(std::string_view utf8) {
        lines_.emplace_back(utf8);
        appendPlainText(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    }
    void clear() {
        lines_.clear();
        QPlainTextEdit::clear();
    }
    std::size_t lineCount() const { return lines_.size(); }
    std::string_view line(std::size_t i) const { return lines_[i]; }

private:
    std::vector<std::string> lines_;
};

}  // namespace kelthar
