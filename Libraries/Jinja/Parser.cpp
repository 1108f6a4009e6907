/*
 * Builds the statement and expression tree from the lexer's tokens by recursive descent. Bodies
 * and statements call each other: a body is read until an end tag its caller named, and that
 * caller then consumes the tag. Expressions descend from the conditional form through the binary
 * operator levels to signs, primaries, postfix access and filters, and come back up as nested
 * nodes. The methods share one cursor that only moves forward, a nesting counter and a stack of
 * open macros. The first error throws TemplateError and abandons the parse, so there is no
 * recovery to keep consistent.
 */
#include "Libraries/Jinja/Parser.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <set>

namespace jinja {

namespace {

using Kind = Token::Kind;

// Refers to the caller's token list, which must outlive it and must not be empty; peek() and
// next() also rely on its last token being the end token. Good for one template only.
class Parser {
public:
    Parser(const std::vector<Token>& tokens, int maximumDepth) : tokens_(tokens), maximumDepth_(maximumDepth) {}

    Body parseTemplate() {
        // Without terminators the body runs to the end token, so a stray `{% endif %}` is read as
        // a statement and fails there as unknown.
        Body body = parseBody({});
        if (peek().kind != Kind::end) fail("unexpected '" + peekStatementName() + "'");
        return body;
    }

private:
    // Counts nesting of statements and sub-expressions.
    struct DepthGuard {
        // Limits recursion, so an overly nested template ends in a TemplateError instead of
        // exhausting the stack. A pair of parentheses costs two levels, one in parseExpression and
        // one in parseUnary. Any new method that can recurse without passing one of the guarded
        // ones needs its own guard.
        explicit DepthGuard(Parser& parser) : parser_(parser) {
            if (++parser_.depth_ > parser_.maximumDepth_) parser_.fail("the template nests deeper than the allowed depth");
        }
        ~DepthGuard() { --parser_.depth_; }
        Parser& parser_;
    };

    [[noreturn]] void fail(const std::string& what) const {
        throw TemplateError("template syntax error at line " + std::to_string(peek().line) + ": " + what);
    }

    const Token& peek(std::size_t ahead = 0) const {
        // Looking past the end yields the last token, so callers can look ahead without checking
        // bounds.
        return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
    }
    const Token& next() {
        const Token& token = tokens_[pos_];
        // Stays on the last token, so reading at the end keeps returning the end token. The
        // returned reference points into the list and remains valid after the cursor moves on.
        if (pos_ + 1 < tokens_.size()) ++pos_;
        return token;
    }
    bool isSymbol(std::string_view symbol, std::size_t ahead = 0) const {
        return peek(ahead).kind == Kind::symbol && peek(ahead).text == symbol;
    }
    bool isName(std::string_view name, std::size_t ahead = 0) const {
        return peek(ahead).kind == Kind::name && peek(ahead).text == name;
    }
    // The accept methods consume the token only on a match and otherwise leave the cursor alone,
    // so alternatives can be tried in turn. The expect methods turn a mismatch into an error.
    bool acceptSymbol(std::string_view symbol) {
        if (!isSymbol(symbol)) return false;
        next();
        return true;
    }
    bool acceptName(std::string_view name) {
        // Keywords arrive from the lexer as ordinary names, so `if`, `in` or `recursive` are
        // recognised here by their text.
        if (!isName(name)) return false;
        next();
        return true;
    }
    void expectSymbol(std::string_view symbol) {
        if (!acceptSymbol(symbol)) fail("expected '" + std::string(symbol) + "'");
    }
    void expectName(std::string_view name) {
        if (!acceptName(name)) fail("expected '" + std::string(name) + "'");
    }
    std::string expectIdentifier() {
        if (peek().kind != Kind::name) fail("expected a name");
        return next().text;
    }
    void expectStatementEnd() {
        if (peek().kind != Kind::statementEnd) fail("expected the end of the statement");
        next();
    }
    std::string peekStatementName() const {
        // Looks one token past the tag opener, whose own text is empty, without consuming either.
        if (peek().kind == Kind::statementStart && peek(1).kind == Kind::name) return peek(1).text;
        return peek().text;
    }

    // Parses statements until a `{% name %}` tag whose name is in `terminators` (left unread).
    Body parseBody(const std::set<std::string>& terminators) {
        DepthGuard guard(*this);
        Body body;
        while (peek().kind != Kind::end) {
            const Token& token = peek();
            if (token.kind == Kind::text) {
                auto statement = makeNode<Statement>(Statement::Kind::text);
                statement->text = next().text;
                body.push_back(std::move(statement));
            } else if (token.kind == Kind::expressionStart) {
                next();
                auto statement = makeNode<Statement>(Statement::Kind::print);
                statement->expression = parseExpression();
                if (peek().kind != Kind::expressionEnd) fail("expected the end of the expression");
                next();
                body.push_back(std::move(statement));
            } else if (token.kind == Kind::statementStart) {
                std::string name = peekStatementName();
                // The cursor stays on the tag opener, so the caller can see which terminator ended
                // the body, for example `elif` or `endif`.
                if (terminators.count(name) != 0) return body;
                // Consumes only the opener; parseStatement expects the cursor on the statement's
                // name.
                next();
                if (name == "generation") {
                    // A marker some templates use for training masks; its content renders normally.
                    next();
                    expectStatementEnd();
                    Body inner = parseBody({"endgeneration"});
                    closeBlock("endgeneration");
                    // The statements are moved into the surrounding body, so the marker leaves no
                    // node in the tree.
                    for (auto& statement : inner) body.push_back(std::move(statement));
                    continue;
                }
                body.push_back(parseStatement());
            } else {
                fail("unexpected token");
            }
        }
        // The set is sorted and its last name is reported: of `elif`, `else` and `endif` that is
        // `endif`, and of `else` and `endfor` it is `endfor`. A new terminator set should keep the
        // closing tag last in that order.
        if (!terminators.empty()) fail("missing '" + *terminators.rbegin() + "'");
        return body;
    }

    // A statement or expression node of `kind` at the current line.
    template <typename Node>
    std::unique_ptr<Node> makeNode(typename Node::Kind kind) {
        auto node = std::make_unique<Node>();
        node->kind = kind;
        // The line is that of the next unread token, so it depends on when the node is made.
        // Statement nodes are created after their name was consumed and take the line of what
        // follows it.
        node->line = peek().line;
        return node;
    }

    // Consumes the opener, the name and the closer of an end tag. It checks the name itself,
    // because parseBody may have stopped at another terminator.
    void closeBlock(const std::string& name) {
        if (peek().kind != Kind::statementStart || !isName(name, 1)) fail("missing '" + name + "'");
        next();
        next();
        expectStatementEnd();
    }

    StatementPointer parseStatement() {
        if (peek().kind != Kind::name) fail("expected a statement name");
        std::string name = next().text;
        if (name == "if") return parseIf();
        if (name == "for") return parseFor();
        if (name == "set") return parseSet();
        if (name == "macro") return parseMacro();
        if (name == "call") return parseCallBlock();
        if (name == "filter") return parseFilterBlock();
        if (name == "break" || name == "continue") {
            auto statement = makeNode<Statement>(name == "break" ? Statement::Kind::breakLoop : Statement::Kind::continueLoop);
            expectStatementEnd();
            return statement;
        }
        fail("unknown statement '" + name + "'");
    }

    StatementPointer parseIf() {
        // Collects condition and body pairs in order, with the else body kept apart. `{% if a
        // %}1{% elif b %}2{% else %}3{% endif %}` gives the branches (a, 1) and (b, 2) and the
        // else body 3.
        auto statement = makeNode<Statement>(Statement::Kind::conditional);
        auto condition = parseExpression();
        expectStatementEnd();
        while (true) {
            Body body = parseBody({"elif", "else", "endif"});
            statement->branches.emplace_back(std::move(condition), std::move(body));
            // parseBody returns only at one of the three terminators, so the opener and the name
            // can be consumed unchecked.
            next();
            std::string tag = next().text;
            if (tag == "elif") {
                // Refills the variable that was moved into the finished branch; the next round
                // pairs it with the following body.
                condition = parseExpression();
                expectStatementEnd();
                continue;
            }
            expectStatementEnd();
            if (tag == "else") {
                // Only `endif` ends this body, so an `elif` after `else` is rejected as an unknown
                // statement.
                statement->elseBody = parseBody({"endif"});
                closeBlock("endif");
            }
            return statement;
        }
    }

    StatementPointer parseFor() {
        auto statement = makeNode<Statement>(Statement::Kind::forLoop);
        do {
            statement->names.push_back(expectIdentifier());
        } while (acceptSymbol(","));
        expectName("in");
        // The conditional form is switched off, otherwise the `if` in `for x in items if x.ok`
        // would be taken as the start of `items if x.ok` and not as the loop's filter.
        statement->expression = parseExpression(false);
        if (acceptName("if")) statement->condition = parseExpression(false);
        statement->recursive = acceptName("recursive");
        expectStatementEnd();
        statement->body = parseBody({"else", "endfor"});
        // The cursor is on the opener of `else` or `endfor`, so the name is one token ahead.
        if (isName("else", 1)) {
            next();
            next();
            expectStatementEnd();
            statement->elseBody = parseBody({"endfor"});
        }
        closeBlock("endfor");
        return statement;
    }

    StatementPointer parseSet() {
        // Starts as an assignment. Whether this is the block form, `{% set x %}...{% endset %}`,
        // is known only once no `=` follows the target, and the kind is changed then.
        auto statement = makeNode<Statement>(Statement::Kind::set);
        std::string first = expectIdentifier();
        statement->names.push_back(first);
        if (acceptSymbol(".")) {
            statement->attribute = expectIdentifier();
        } else {
            while (acceptSymbol(",")) statement->names.push_back(expectIdentifier());
        }
        if (acceptSymbol("=")) {
            statement->expression = parseExpression();
            expectStatementEnd();
            return statement;
        }
        // The block form fills one plain name, so an attribute or a list of names without `=` is
        // an error.
        if (!statement->attribute.empty() || statement->names.size() != 1) fail("expected '='");
        statement->kind = Statement::Kind::setBlock;
        // Handles `{% set x | upper %}`. The symbol is only looked at, because parseFilters
        // consumes the bar itself; the null value marks where the block's text goes in.
        if (isSymbol("|")) statement->expression = parseFilters(nullptr);
        expectStatementEnd();
        statement->body = parseBody({"endset"});
        closeBlock("endset");
        return statement;
    }

    // Comma-separated items up to `close`; a trailing comma is allowed.
    template <typename ParseItem>
    void parseSeparated(std::string_view close, ParseItem parseItem) {
        // The caller has consumed the opening bracket; the closing one is consumed here. For `[1,
        // 2,]` the items 1 and 2 are read, and after the second comma the bracket ends the loop. A
        // comma with no item before it reaches parseItem and fails there.
        for (bool first = true; !acceptSymbol(close); first = false) {
            if (!first) {
                expectSymbol(",");
                if (acceptSymbol(close)) break;
            }
            parseItem();
        }
    }

    void parseParameters(Statement& statement) {
        expectSymbol("(");
        parseSeparated(")", [&] {
            std::string name = expectIdentifier();
            // Stays null for a parameter without a default.
            ExpressionPointer fallback;
            if (acceptSymbol("=")) fallback = parseExpression();
            statement.parameters.emplace_back(std::move(name), std::move(fallback));
        });
    }

    // The body of a macro or call block; records which of its special names it reads.
    void parseMacroBody(Statement& statement, const std::string& terminator) {
        // Pushed before the body is read, so noteNameRead can mark this statement. The pointer
        // stays valid because the node lives on the heap and its owner holds it meanwhile.
        // Parameter defaults were read earlier, so names in them mark only the enclosing macros.
        openMacros_.push_back(&statement);
        statement.body = parseBody({terminator});
        openMacros_.pop_back();
        closeBlock(terminator);
        // A parameter of that name is an ordinary parameter.
        for (const auto& [name, fallback] : statement.parameters) {
            if (name == "caller") statement.readsCaller = false;
            if (name == "varargs") statement.readsVarargs = false;
            if (name == "kwargs") statement.readsKwargs = false;
        }
    }

    void noteNameRead(const std::string& name) {
        // Marks each open macro and not just the innermost, so reading `caller` in a nested macro
        // also marks the ones around it. Attribute names and the names of keyword arguments do not
        // come through here and mark nothing.
        for (Statement* macro : openMacros_) {
            if (name == "caller") macro->readsCaller = true;
            if (name == "varargs") macro->readsVarargs = true;
            if (name == "kwargs") macro->readsKwargs = true;
        }
    }

    StatementPointer parseMacro() {
        auto statement = makeNode<Statement>(Statement::Kind::macro);
        statement->names.push_back(expectIdentifier());
        parseParameters(*statement);
        expectStatementEnd();
        parseMacroBody(*statement, "endmacro");
        return statement;
    }

    StatementPointer parseCallBlock() {
        auto statement = makeNode<Statement>(Statement::Kind::callBlock);
        // Parentheses directly after `call` are the block's own parameters, as in `{% call(user)
        // list(users) %}`; those after `list` belong to the called macro.
        if (isSymbol("(")) parseParameters(*statement);
        statement->expression = parseExpression();
        // Looks at the outermost node, so `list() | upper` is refused: its outermost node is a
        // filter.
        if (statement->expression->kind != Expression::Kind::call) fail("expected a macro call");
        expectStatementEnd();
        parseMacroBody(*statement, "endcall");
        return statement;
    }

    StatementPointer parseFilterBlock() {
        auto statement = makeNode<Statement>(Statement::Kind::filterBlock);
        // The first filter has no bar before it, hence the flag. `{% filter upper | trim %}` gives
        // a trim node around an upper node whose own input is null.
        statement->expression = parseFilters(nullptr, true);
        expectStatementEnd();
        statement->body = parseBody({"endfilter"});
        closeBlock("endfilter");
        return statement;
    }

    ExpressionPointer binary(std::string op, ExpressionPointer left, ExpressionPointer right) {
        // Created after both operands were parsed, so the node's line is that of the token
        // following the right operand.
        auto expression = makeNode<Expression>(Expression::Kind::binary);
        expression->name = std::move(op);
        expression->first = std::move(left);
        expression->second = std::move(right);
        return expression;
    }

    ExpressionPointer parseExpression(bool withConditional = true) {
        DepthGuard guard(*this);
        auto value = parseOperators();
        // The operands are stored out of reading order: for `a if b else c`, first is a, second is
        // c and third is the condition b. Without `else`, second stays null.
        if (withConditional && acceptName("if")) {
            auto expression = makeNode<Expression>(Expression::Kind::conditional);
            expression->third = parseOperators();
            expression->first = std::move(value);
            // Recursing here makes chains group to the right: `a if b else c if d else e` is `a if
            // b else (c if d else e)`.
            if (acceptName("else")) expression->second = parseExpression();
            return expression;
        }
        return value;
    }

    // Binary operators by binding strength, loosest first (Jinja's precedence). `not` is the
    // prefix operator between `and` and the comparisons.
    static constexpr std::size_t notLevel = 2;
    static constexpr std::size_t compareLevel = 3;
    // The row number is the level, so the two constants above must move along when a row is added.
    // The empty row holds the place of `not`, which parseOperators handles itself. A later row
    // binds tighter: `a + b ~ c` is `a + (b ~ c)`.
    static inline const std::vector<std::vector<std::string_view>> operatorLevels{
        {"or"},
        {"and"},
        {},
        {"==", "!=", "<", ">", "<=", ">=", "in", "not in"},
        {"+", "-"},
        {"~"},
        {"*", "/", "//", "%"},
        {"**"},
    };

    std::optional<std::string> acceptOperator(std::size_t level) {
        const Token& token = peek();
        // Keeps a string literal such as 'in' from being mistaken for the operator of the same
        // text.
        if (token.kind != Kind::symbol && token.kind != Kind::name) return std::nullopt;
        for (std::string_view op : operatorLevels[level]) {
            if (op == "not in") {
                // The only operator made of two tokens. Both are checked before either is
                // consumed, so a `not` without `in` leaves the cursor where it was.
                if (token.kind != Kind::name || token.text != "not" || !isName("in", 1)) continue;
                next();
                next();
                return std::string(op);
            }
            // Word operators match name tokens, the others match symbols.
            Kind kind = std::isalpha(static_cast<unsigned char>(op.front())) != 0 ? Kind::name : Kind::symbol;
            if (token.kind == kind && token.text == op) {
                next();
                return std::string(op);
            }
        }
        return std::nullopt;
    }

    // Operators left-associate, `**` included, as in Jinja.
    ExpressionPointer parseOperators(std::size_t level = 0) {
        // Past the last level come the operands, with their signs and filters.
        if (level == operatorLevels.size()) return parseUnary(true);
        if (level == notLevel) {
            if (!acceptName("not")) return parseOperators(level + 1);
            // `not not x` recurses on this level without passing through parseExpression, so it
            // needs a guard here. The operand includes comparisons, which makes `not a == b` mean
            // `not (a == b)`.
            DepthGuard guard(*this);
            auto expression = makeNode<Expression>(Expression::Kind::unary);
            expression->name = "not";
            expression->first = parseOperators(level);
            return expression;
        }
        // Operands come from the next tighter level and the loop below wraps the left side again
        // and again: `1 - 2 - 3` becomes `(1 - 2) - 3`.
        auto left = parseOperators(level + 1);
        if (level == compareLevel) return parseComparisons(std::move(left));
        while (auto op = acceptOperator(level)) left = binary(std::move(*op), std::move(left), parseOperators(level + 1));
        return left;
    }

    // One comparison is a binary node; a chain of them (`0 < x < 10`) is one compare node.
    ExpressionPointer parseComparisons(ExpressionPointer left) {
        auto op = acceptOperator(compareLevel);
        if (!op) return left;
        auto right = parseOperators(compareLevel + 1);
        // A second operator decides between the two forms. It is already consumed at this point,
        // so the loop below starts with it.
        auto next = acceptOperator(compareLevel);
        if (!next) return binary(std::move(*op), std::move(left), std::move(right));
        auto chain = makeNode<Expression>(Expression::Kind::compare);
        chain->first = std::move(left);
        // Holds operator and right operand as a pair. `0 < x < 10` has 0 as first and then the
        // pairs (<, x) and (<, 10), so the middle operand appears once in the tree.
        chain->named.emplace_back(std::move(*op), std::move(right));
        for (; next; next = acceptOperator(compareLevel)) chain->named.emplace_back(std::move(*next), parseOperators(compareLevel + 1));
        return chain;
    }

    ExpressionPointer parseUnary(bool withFilters) {
        DepthGuard guard(*this);
        ExpressionPointer value;
        if (isSymbol("-") || isSymbol("+")) {
            value = makeNode<Expression>(Expression::Kind::unary);
            value->name = next().text;
            // The operand is read without filters, so they apply to the signed value: `-x | abs`
            // is `(-x) | abs`. Filters still bind tighter than binary operators, so `a + b |
            // upper` is `a + (b | upper)`.
            value->first = parseUnary(false);
        } else {
            value = parsePostfix(parsePrimary());
        }
        if (withFilters) return parseFilters(std::move(value));
        return value;
    }

    ExpressionPointer parsePrimary() {
        // Remains usable after next(), because it refers to the token list and not to the cursor.
        const Token& token = peek();
        if (token.kind == Kind::name) {
            std::string name = next().text;
            auto expression = makeNode<Expression>(Expression::Kind::literal);
            if (name == "true" || name == "True") expression->literal = true;
            else if (name == "false" || name == "False") expression->literal = false;
            else if (name == "none" || name == "None") expression->literal = None{};
            else {
                // The node began as a literal; any name other than the three constants, in either
                // spelling, turns it into a variable read.
                expression->kind = Expression::Kind::name;
                noteNameRead(name);
                expression->name = name;
            }
            return expression;
        }
        if (token.kind == Kind::string) {
            // Neighbouring string literals are joined, as in Python: `'a' 'b'` is `'ab'`.
            std::string text;
            while (peek().kind == Kind::string) text += next().text;
            auto expression = makeNode<Expression>(Expression::Kind::literal);
            expression->literal = std::move(text);
            return expression;
        }
        if (token.kind == Kind::integer || token.kind == Kind::number) {
            auto expression = makeNode<Expression>(Expression::Kind::literal);
            const std::string& text = next().text;
            if (token.kind == Kind::integer) {
                std::int64_t value = 0;
                // The lexer delivers digits only, so the one possible error is a value above
                // 9223372036854775807.
                auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
                if (ec != std::errc()) fail("integer literal out of range");
                expression->literal = value;
            } else {
                // As Python reads a float literal: past the range it is infinite, below it zero.
                expression->literal = std::strtod(text.c_str(), nullptr);
            }
            return expression;
        }
        if (acceptSymbol("(")) {
            auto first = parseExpression();
            // The comma makes the tuple, not the parentheses: `(1)` is just 1, while `(1,)` is a
            // tuple with one item.
            if (!isSymbol(",")) {
                expectSymbol(")");
                return first;
            }
            auto tuple = makeNode<Expression>(Expression::Kind::tuple);
            tuple->items.push_back(std::move(first));
            while (acceptSymbol(",")) {
                if (isSymbol(")")) break;
                tuple->items.push_back(parseExpression());
            }
            expectSymbol(")");
            return tuple;
        }
        if (acceptSymbol("[")) {
            auto list = makeNode<Expression>(Expression::Kind::list);
            parseSeparated("]", [&] { list->items.push_back(parseExpression()); });
            return list;
        }
        if (acceptSymbol("{")) {
            auto dict = makeNode<Expression>(Expression::Kind::dict);
            parseSeparated("}", [&] {
                // Keys and values are stored alternately in one list, so `{'a': 1, 'b': 2}` has
                // four items, with keys at the even positions.
                dict->items.push_back(parseExpression());
                expectSymbol(":");
                dict->items.push_back(parseExpression());
            });
            return dict;
        }
        // End tokens have empty text, so quoting them would print a pair of empty quotes; they get
        // a message of their own.
        fail(token.kind == Kind::expressionEnd || token.kind == Kind::statementEnd ? "expected an expression"
                                                                                    : "unexpected '" + token.text + "'");
    }

    void parseCallArguments(Expression& call) {
        parseSeparated(")", [&] {
            // Two tokens are needed to spot a keyword argument. The lexer delivers `==` as one
            // symbol, so `f(a == b)` is still positional.
            if (peek().kind == Kind::name && isSymbol("=", 1)) {
                std::string name = next().text;
                next();
                call.named.emplace_back(std::move(name), parseExpression());
            } else {
                if (!call.named.empty()) fail("a positional argument follows a named argument");
                call.items.push_back(parseExpression());
            }
        });
    }

    ExpressionPointer parsePostfix(ExpressionPointer value) {
        // Each access wraps what was read so far, so `a.b[0](c)` ends as a call node around an
        // index node around an attribute node.
        while (true) {
            if (acceptSymbol(".")) {
                auto access = makeNode<Expression>(Expression::Kind::attribute);
                // `x.0` is treated like `x[0]`: the node becomes an index with an integer literal
                // as its key.
                if (peek().kind == Kind::integer) {
                    access->kind = Expression::Kind::index;
                    auto key = makeNode<Expression>(Expression::Kind::literal);
                    const std::string& digits = next().text;
                    std::int64_t index = 0;
                    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
                    if (ec != std::errc()) fail("integer literal out of range");
                    key->literal = index;
                    access->second = std::move(key);
                } else {
                    access->name = expectIdentifier();
                }
                access->first = std::move(value);
                value = std::move(access);
            } else if (acceptSymbol("[")) {
                value = parseSubscript(std::move(value));
            } else if (acceptSymbol("(")) {
                auto call = makeNode<Expression>(Expression::Kind::call);
                call->first = std::move(value);
                parseCallArguments(*call);
                value = std::move(call);
            } else {
                return value;
            }
        }
    }

    ExpressionPointer parseSubscript(ExpressionPointer object) {
        std::vector<ExpressionPointer> parts;
        // Begins with one empty part, and each colon adds another. A part left empty stays null:
        // `[1:]` gives 1 and null, `[::2]` gives null, null and 2.
        parts.emplace_back();
        bool isSlice = false;
        while (!acceptSymbol("]")) {
            if (acceptSymbol(":")) {
                isSlice = true;
                // Checked before adding, so a third colon fails.
                if (parts.size() == 3) fail("a slice has at most three parts");
                parts.emplace_back();
                continue;
            }
            // Two values without a colon between them, as in `a[1 2]`, or a comma end up here.
            if (parts.back()) fail("expected ']'");
            parts.back() = parseExpression();
        }
        if (!isSlice) {
            if (!parts[0]) fail("expected an index");
            auto access = makeNode<Expression>(Expression::Kind::index);
            access->first = std::move(object);
            access->second = std::move(parts[0]);
            return access;
        }
        auto slice = makeNode<Expression>(Expression::Kind::slice);
        slice->first = std::move(object);
        // Pads with null, so a slice node has three items, for start, stop and step, however many
        // were written.
        parts.resize(3);
        slice->items = std::move(parts);
        return slice;
    }

    bool startsTestArgument() const {
        const Token& token = peek();
        if (token.kind == Kind::string || token.kind == Kind::integer || token.kind == Kind::number) return true;
        if (token.kind == Kind::symbol) return token.text == "[" || token.text == "{" || token.text == "-";
        if (token.kind == Kind::name) {
            // Names that carry on the surrounding expression are no argument: in `x is defined and
            // y` the `and` must stay for the operator level. In `x is divisibleby n` the `n` is
            // taken.
            return token.text != "else" && token.text != "or" && token.text != "and" && token.text != "if" &&
                   token.text != "in" && token.text != "not" && token.text != "is";
        }
        return false;
    }

    // Filters and tests after a value; a null value starts a filter chain of a filter block.
    ExpressionPointer parseFilters(ExpressionPointer value, bool leadingFilter = false) {
        // Filters and tests may be mixed and apply from left to right: `a | default(1) is none`
        // tests the filter's result.
        while (true) {
            if (leadingFilter || acceptSymbol("|")) {
                // Only the first filter may lack its bar; without this reset the loop would demand
                // another name after it.
                leadingFilter = false;
                auto filter = makeNode<Expression>(Expression::Kind::filter);
                filter->name = expectIdentifier();
                filter->first = std::move(value);
                if (acceptSymbol("(")) parseCallArguments(*filter);
                value = std::move(filter);
            } else if (acceptName("is")) {
                auto test = makeNode<Expression>(Expression::Kind::test);
                test->negated = acceptName("not");
                test->name = expectIdentifier();
                test->first = std::move(value);
                if (acceptSymbol("(")) {
                    parseCallArguments(*test);
                } else if (startsTestArgument()) {
                    // Without parentheses the argument is a primary with its postfix accesses and
                    // no operators, so `x is divisibleby n + 1` adds 1 to the result of the test.
                    test->items.push_back(parsePostfix(parsePrimary()));
                }
                value = std::move(test);
            } else if (value && acceptSymbol("(")) {
                // Calls the result of a filter or test, as in `x | f(1)(2)`, where the first
                // parentheses belong to the filter. A null value has nothing to call and is
                // excluded by the condition.
                auto call = makeNode<Expression>(Expression::Kind::call);
                call->first = std::move(value);
                parseCallArguments(*call);
                value = std::move(call);
            } else {
                return value;
            }
        }
    }

    const std::vector<Token>& tokens_;
    int maximumDepth_;
    // Raised and lowered by DepthGuard only.
    int depth_ = 0;
    std::size_t pos_ = 0;
    // Macros and call blocks whose bodies are being parsed, outermost first.
    std::vector<Statement*> openMacros_;
};

}  // namespace

// Yields a complete tree or throws; a partly built one is never returned.
Body parse(const std::vector<Token>& tokens, int maximumDepth) { return Parser(tokens, maximumDepth).parseTemplate(); }

}  // namespace jinja
