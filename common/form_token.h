// The form token of the web pages: a secret of each web session that every form and every action link
// the service writes for that session carries (the field hToken), so that a request that changes
// something can show that it came from a page the service served to that session, not from another
// site that only made the browser send the session's cookie.
//
// The page builders run on the worker that answers the request; the dispatch puts the token of the
// request's session in scope (FormTokenScope) while the page is built, and the writers below take it from
// there, so a builder of any room (the monitors' sections of the status page too) writes it the same way.
#pragma once

#include <string>
#include <string_view>

// The name of the form field and link parameter.
inline constexpr const char* kFormTokenName = "hToken";

// While one lives, CurrentFormToken() on this thread is the token given (scopes nest).
class FormTokenScope {
  public:
    explicit FormTokenScope(std::string token);
    ~FormTokenScope();
    FormTokenScope(const FormTokenScope&) = delete;
    FormTokenScope& operator=(const FormTokenScope&) = delete;

  private:
    std::string token_;
    const std::string* previous_;
};

// The token of the page being built on this thread; empty when none is in scope.
const std::string& CurrentFormToken();

// The hidden field "<input type="hidden" name="hToken" value="...">" and a line end; nothing when no
// token is in scope.
std::string FormTokenField();

// "hToken=<token>" for a link's parameters (the token is hexadecimal, so it needs no encoding); empty
// when no token is in scope.
std::string FormTokenParameter();

// Whether given equals the session's token, compared in a time that does not depend on where they
// differ. An empty token matches nothing.
bool FormTokenMatches(std::string_view expected, std::string_view given);
