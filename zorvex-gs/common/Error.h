// A failure's kind and text. Operations that can fail take an optional trailing Error*; the static
// setters do nothing for a null pointer, so a caller that does not want the text passes null.
#pragma once

#include <string>
#include <string_view>

#include "common/Types.h"

class Error {
public:
    enum class Type : u32 {
        None = 0,
        Errno = 1,
        Socket = 2,
        String = 3,
    };

    Error();
    Error(const Error& e);
    Error(Error&& e);
    ~Error();

    Type GetType() const { return m_type; }
    bool IsValid() const { return m_type != Type::None; }
    const std::string& GetDescription() const { return m_description; }

    void Clear();
    void SetErrno(int err);
    void SetErrno(std::string_view prefix, int err);
    void SetSocket(int err);
    void SetSocket(std::string_view prefix, int err);
    void SetString(std::string description);
    void SetStringView(std::string_view description);
    void AddPrefix(std::string_view prefix);
    void AddSuffix(std::string_view suffix);

    static Error CreateNone();
    static Error CreateErrno(int err);
    static Error CreateSocket(int err);
    static Error CreateString(std::string description);

    static void Clear(Error* errptr);
    static void SetErrno(Error* errptr, int err);
    static void SetErrno(Error* errptr, std::string_view prefix, int err);
    static void SetSocket(Error* errptr, int err);
    static void SetSocket(Error* errptr, std::string_view prefix, int err);
    static void SetString(Error* errptr, std::string description);
    static void SetStringView(Error* errptr, std::string_view description);
    static void AddPrefix(Error* errptr, std::string_view prefix);
    static void AddSuffix(Error* errptr, std::string_view suffix);

    Error& operator=(const Error& e);
    Error& operator=(Error&& e);
    bool operator==(const Error& e) const;
    bool operator!=(const Error& e) const;

private:
    Type m_type = Type::None;
    std::string m_description;
};
