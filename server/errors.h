// The error a handler throws for an expected refusal, and its common forms.
#pragma once

#include <exception>
#include <string>

// An expected refusal: an HTTP status and a Persian message for the operator.
// Handlers throw it; the request wrapper turns it into {"error": Msg}.
struct apiErr : std::exception {
  int Status = 400;
  std::string Msg;
  // A record the refusal is about, sent beside the message as
  // {"error": Msg, DetailKey: <DetailJson>} (a 409 naming what it met).
  std::string DetailKey;
  std::string DetailJson;
  apiErr(int status, std::string msg) : Status(status), Msg(std::move(msg)) {}
  const char* what() const noexcept override { return Msg.c_str(); }
};

apiErr forbidden(std::string msg);
// The 413 of a body over its route's limit.
inline constexpr const char* kTooLarge = "حجم داده ارسالی بیش از حد مجاز است";
// The 401 of a request without a valid login.
inline constexpr const char* kLoginNeeded = "لطفاً وارد حساب کاربری شوید";
// The 403 of a manager's action asked by another role.
inline constexpr const char* kAdminOnly = "این کار فقط برای مدیر مجاز است";
apiErr badRequest(std::string msg);
apiErr notFound(std::string msg);

// The 400 a request body gets when it does not decode into what the handler
// expects; detail is the decoder's message after kBadBody.
inline constexpr const char* kBadBody = "داده ارسالی نامعتبر است: ";
apiErr badBody(const std::string& detail);
// The 400 of a body without a member the request cannot do without (where
// a default would quietly do something: a stock counted as 0, a note
// erased), naming it.
apiErr missingMember(const std::string& field);
