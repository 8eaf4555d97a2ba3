#include "common/Error.h"

#include <fmt/format.h>

#include <cstring>

Error::Error() = default;
Error::Error(const Error& e) = default;
// The source keeps its kind and loses its text.
Error::Error(Error&& e) : m_type(e.m_type), m_description(std::move(e.m_description)) {
    e.m_description.clear();
}
Error::~Error() = default;

void Error::Clear() {
    m_description = {};
}

void Error::SetErrno(int err) {
    SetErrno(std::string_view(), err);
}

void Error::SetErrno(std::string_view prefix, int err) {
    m_type = Type::Errno;
    const char* text = std::strerror(err);
    if (text && *text)
        m_description = fmt::format("{}errno {}: {}", prefix, err, text);
    else
        m_description = fmt::format("{}errno {}: <Could not get error message>", prefix, err);
}

void Error::SetSocket(int err) {
    SetSocket(std::string_view(), err);
}

void Error::SetSocket(std::string_view prefix, int err) {
    // Socket errors are errno values on this platform.
    SetErrno(prefix, err);
    m_type = Type::Socket;
}

void Error::SetString(std::string description) {
    m_type = Type::String;
    m_description = std::move(description);
}

void Error::SetStringView(std::string_view description) {
    m_type = Type::String;
    m_description = std::string(description);
}

void Error::AddPrefix(std::string_view prefix) {
    m_description.insert(0, prefix);
}

void Error::AddSuffix(std::string_view suffix) {
    m_description.append(suffix);
}

Error Error::CreateNone() {
    return Error();
}

Error Error::CreateErrno(int err) {
    Error e;
    e.SetErrno(err);
    return e;
}

Error Error::CreateSocket(int err) {
    Error e;
    e.SetSocket(err);
    return e;
}

Error Error::CreateString(std::string description) {
    Error e;
    e.SetString(std::move(description));
    return e;
}

void Error::Clear(Error* errptr) {
    if (errptr) errptr->Clear();
}
void Error::SetErrno(Error* errptr, int err) {
    if (errptr) errptr->SetErrno(err);
}
void Error::SetErrno(Error* errptr, std::string_view prefix, int err) {
    if (errptr) errptr->SetErrno(prefix, err);
}
void Error::SetSocket(Error* errptr, int err) {
    if (errptr) errptr->SetSocket(err);
}
void Error::SetSocket(Error* errptr, std::string_view prefix, int err) {
    if (errptr) errptr->SetSocket(prefix, err);
}
void Error::SetString(Error* errptr, std::string description) {
    if (errptr) errptr->SetString(std::move(description));
}
void Error::SetStringView(Error* errptr, std::string_view description) {
    if (errptr) errptr->SetStringView(description);
}
void Error::AddPrefix(Error* errptr, std::string_view prefix) {
    if (errptr) errptr->AddPrefix(prefix);
}
void Error::AddSuffix(Error* errptr, std::string_view suffix) {
    if (errptr) errptr->AddSuffix(suffix);
}

Error& Error::operator=(const Error& e) {
    if (this != &e) {
        m_type = e.m_type;
        m_description = e.m_description;
    }
    return *this;
}

Error& Error::operator=(Error&& e) {
    if (this != &e) {
        m_type = e.m_type;
        m_description = std::move(e.m_description);
        e.m_description.clear();
    }
    return *this;
}

bool Error::operator==(const Error& e) const {
    return m_type == e.m_type && m_description == e.m_description;
}

bool Error::operator!=(const Error& e) const {
    return !(*this == e);
}
