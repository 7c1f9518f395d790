// The program reader: tokens, statements, steps and the global statements.
#include "zol/program.h"

#include <algorithm>
#include <cctype>

#include "zol/datasets_names.h"

namespace zol {

namespace {

bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits a text into statements of tokens.
class Reader {
public:
    Reader(std::string_view text, std::vector<ProgramError>* errors) : text_(text), errors_(errors) {}

    std::vector<Statement> statements() {
        skip_byte_order_mark();
        std::vector<Statement> out;
        Statement current;
        while (skip_blanks_and_comments()) {
            char c = text_[pos_];
            if (c == ';') {
                advance();
                if (!current.tokens.empty()) out.push_back(current);
                current = Statement();
                continue;
            }
            Token token = next_token();
            if (token.text.empty()) break;  // an unterminated text: reported, reading ends
            if (current.tokens.empty()) current.line = token.line;
            current.tokens.push_back(std::move(token));
        }
        if (!current.tokens.empty()) {
            if (!unread_) end_without_semicolon(current);
            current.complete = !unread_;
            out.push_back(current);
        }
        return out;
    }

    // Whether the text ended inside something it could not finish (a quote or a comment left
    // open, a statement with no ';' other than a last RUN or QUIT).
    bool ended_unread() const { return unread_; }

private:
    void error(int line, HostError what) {
        if (errors_) errors_->push_back({line, std::move(what)});
    }

    // A program saved with a UTF-8 byte-order mark reads as one saved without.
    void skip_byte_order_mark() {
        constexpr std::string_view kMark = "\xEF\xBB\xBF";
        if (text_.starts_with(kMark)) pos_ = kMark.size();
    }

    // The last statement of the text has no ';'. A RUN or QUIT that lacks nothing else ends its
    // step as written; any other statement is not read.
    void end_without_semicolon(const Statement& last) {
        const std::string keyword = last.keyword();
        if (last.tokens.size() == 1 && ends_step(keyword)) {
            error(last.line, {kHostLastRunEnd, {last.tokens.front().text}});
            return;
        }
        error(last.line, {kHostStatementEnd, {last.tokens.front().text}});
        unread_ = true;
    }

    void advance() {
        if (text_[pos_] == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        ++pos_;
    }

    // Skips blanks and /* */ comments; false at the end of the text.
    bool skip_blanks_and_comments() {
        while (pos_ < text_.size()) {
            if (std::isspace(static_cast<unsigned char>(text_[pos_]))) {
                advance();
            } else if (text_.substr(pos_, 2) == "/*") {
                int start_line = line_;
                size_t end = text_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) {
                    error(start_line, {kHostCommentEnd, {std::to_string(start_line)}});
                    unread_ = true;
                    while (pos_ < text_.size()) advance();
                    return false;
                }
                while (pos_ < end + 2) advance();
            } else {
                return true;
            }
        }
        return false;
    }

    Token next_token() {
        Token token{TokenKind::symbol, "", "", line_, column_};
        size_t start = pos_;
        char c = text_[pos_];
        if (c == '\'' || c == '"') {
            token.kind = TokenKind::text;
            advance();
            while (true) {
                if (pos_ >= text_.size()) {
                    error(token.line, {kHostQuoteEnd, {std::to_string(token.line), std::string(1, c)}});
                    unread_ = true;
                    token.text.clear();
                    return token;
                }
                if (text_[pos_] == c) {
                    advance();
                    if (pos_ < text_.size() && text_[pos_] == c) {  // a doubled quote
                        token.value += c;
                        advance();
                        continue;
                    }
                    break;
                }
                token.value += text_[pos_];
                advance();
            }
            // 'Solar.R'n: a name literal, the way to write a name that holds other characters
            // (VALIDVARNAME=ANY). It is never a keyword.
            if (pos_ < text_.size() && (text_[pos_] == 'n' || text_[pos_] == 'N') &&
                (pos_ + 1 == text_.size() || !is_name_char(text_[pos_ + 1]))) {
                token.kind = TokenKind::name;
                advance();
            }
            token.text = std::string(text_.substr(start, pos_ - start));
            return token;
        }
        if (is_name_start(c)) {
            token.kind = TokenKind::name;
            while (pos_ < text_.size() && is_name_char(text_[pos_])) advance();
        } else if (is_digit(c) || (c == '.' && pos_ + 1 < text_.size() && is_digit(text_[pos_ + 1]))) {
            token.kind = TokenKind::number;
            read_number();
        } else {
            advance();
        }
        token.text = std::string(text_.substr(start, pos_ - start));
        token.value = token.text;
        return token;
    }

    // Digits, a fraction and an exponent; letters and digits that follow at once stay with
    // the number (512M), so that an OPTIONS value is one token.
    void read_number() {
        while (pos_ < text_.size() && is_digit(text_[pos_])) advance();
        if (pos_ < text_.size() && text_[pos_] == '.') {
            advance();
            while (pos_ < text_.size() && is_digit(text_[pos_])) advance();
        }
        if (pos_ + 1 < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            size_t sign = (text_[pos_ + 1] == '+' || text_[pos_ + 1] == '-') ? 1 : 0;
            if (pos_ + 1 + sign < text_.size() && is_digit(text_[pos_ + 1 + sign])) {
                advance();
                if (sign) advance();
                while (pos_ < text_.size() && is_digit(text_[pos_])) advance();
            }
        }
        while (pos_ < text_.size() && is_name_char(text_[pos_])) advance();
    }

    std::string_view text_;
    std::vector<ProgramError>* errors_;
    size_t pos_ = 0;
    int line_ = 1;
    int column_ = 1;
    bool unread_ = false;  // see ended_unread
};

// Builds the program from its statements.
class ProgramBuilder {
public:
    explicit ProgramBuilder(Program& program) : program_(program) {}

    void add(const Statement& statement) {
        if (!statement.complete) {
            add_unread(statement);
            return;
        }
        std::string keyword = statement.keyword();
        if (keyword == "PROC") {
            end_step();
            begin_step(statement);
        } else if (ends_step(keyword)) {
            end_step();
            skipping_ = false;
        } else if (keyword == "LIBNAME") {
            libname(statement);
        } else if (keyword == "OPTIONS") {
            options(statement);
        } else if (in_step_) {
            step_.statements.push_back(statement);
        } else if (skipping_) {
            return;
        } else if (keyword == "DATA" || keyword == "SET") {
            error(statement.line, {kHostNoDataStep, {keyword}});
            skipping_ = true;  // the rest of that step is its own, not ours to report
        } else if (keyword == "TITLE") {
            error(statement.line, {kHostNoTitle, {}});
        } else {
            error(statement.line, {kHostOutsideStep, {keyword}});
        }
    }

    // The end of the text; `unread`: it ended in what the reader could not finish, which the
    // step open there holds.
    void finish(bool unread) {
        if (in_step_ && unread) step_.unread = true;
        end_step();
    }

private:
    // A statement the text ended inside. A PROC statement still opens its step, so that the
    // step is reported and stopped, not dropped; any other goes with the step it falls in (it
    // is never run: a LIBNAME or OPTIONS statement does not take effect).
    void add_unread(const Statement& statement) {
        if (statement.keyword() == "PROC") {
            end_step();
            begin_step(statement);
        } else if (in_step_) {
            step_.statements.push_back(statement);
        }
    }

    void end_step() {
        if (!in_step_) return;
        ProgramItem item{ProgramItem::Kind::step, step_.line, std::move(step_), {}, {}};
        program_.items.push_back(std::move(item));
        step_ = ProgramStep();
        in_step_ = false;
    }

    void error(int line, HostError what) { program_.errors.push_back({line, std::move(what)}); }

    void begin_step(const Statement& statement) {
        if (statement.tokens.size() < 2 || statement.tokens[1].kind != TokenKind::name) {
            error(statement.line, {kHostProcName, {}});
            in_step_ = false;
            skipping_ = true;
            return;
        }
        skipping_ = false;
        step_ = ProgramStep();
        step_.procedure = upper_name(statement.tokens[1].text);
        step_.line = statement.line;
        step_.statements.push_back(statement);
        in_step_ = true;
    }

    void libname(const Statement& statement) {
        const auto& t = statement.tokens;
        if (t.size() != 3 || t[1].kind != TokenKind::name || t[2].kind != TokenKind::text || t[2].value.empty()) {
            error(statement.line, {kHostLibnameForm, {}});
            return;
        }
        std::string name = upper_name(t[1].text);
        if (!valid_library_name(name)) {
            error(statement.line, {kHostLibraryName, {t[1].text}});
            return;
        }
        ProgramItem item{ProgramItem::Kind::libname, statement.line, {}, {name, t[2].value}, {}};
        program_.items.push_back(std::move(item));
    }

    void options(const Statement& statement) {
        const auto& t = statement.tokens;
        std::vector<OptionSetting> settings;
        for (size_t i = 1; i < t.size(); i += 3) {
            bool pair = i + 2 < t.size() && t[i].kind == TokenKind::name && t[i + 1].text == "=" &&
                        t[i + 2].kind != TokenKind::symbol;
            if (!pair) {
                error(statement.line, {kHostOptionsForm, {}});
                return;
            }
            settings.push_back({upper_name(t[i].text), t[i + 2].value});
        }
        ProgramItem item{ProgramItem::Kind::options, statement.line, {}, {}, std::move(settings)};
        program_.items.push_back(std::move(item));
    }

    Program& program_;
    ProgramStep step_;
    bool in_step_ = false;
    bool skipping_ = false;  // after a bad PROC statement or a DATA step: its statements are dropped quietly
};

}  // namespace

bool valid_library_name(std::string_view name) {
    if (name.empty() || name.size() > 8 || !is_name_start(name[0])) return false;
    for (char c : name)
        if (!is_name_char(c)) return false;
    return true;
}

Statement& Statement::operator=(const Statement& other) {
    tokens = other.tokens;
    line = other.line;
    complete = other.complete;
    chain_.clear();
    return *this;
}

bool ends_step(std::string_view keyword) { return keyword == "RUN" || keyword == "QUIT"; }

std::string Statement::keyword() const { return tokens.empty() ? std::string() : upper_name(tokens.front().text); }

HostToken* Statement::host_tokens() const {
    if (tokens.empty()) return nullptr;
    if (chain_.size() != tokens.size()) {
        chain_.assign(tokens.size(), HostToken{});
        for (size_t i = 0; i < tokens.size(); ++i) {
            chain_[i].next = i + 1 < tokens.size() ? &chain_[i + 1] : nullptr;
            chain_[i].length = static_cast<uint16_t>(std::min<size_t>(tokens[i].text.size(), UINT16_MAX));
            chain_[i].text = tokens[i].text.c_str();
        }
    }
    return chain_.data();
}

std::vector<Statement> read_statements(std::string_view text, std::vector<ProgramError>* errors) {
    return Reader(text, errors).statements();
}

Program read_program(std::string_view text) {
    Program program;
    Reader reader(text, &program.errors);
    std::vector<Statement> statements = reader.statements();
    ProgramBuilder builder(program);
    for (const Statement& statement : statements) builder.add(statement);
    builder.finish(reader.ended_unread());
    return program;
}

}  // namespace zol
