#pragma once
// The base of every exception the platform library defines, and the exceptions of the message
// model.

#include <boost/shared_ptr.hpp>

#include <exception>
#include <memory>
#include <string>

namespace Orvane {

namespace Data {
class RawData;
}

/// The base of every exception class of the platform. Carries a message text, an optional
/// nested exception (the cause, owned and cloned on copy) and an optional block of raw bytes
/// (shared between copies), such as a serialised error log.
class Exception : public std::exception {
public:
    /// The message text.
    explicit Exception(const std::string& msg);
    /// The message text and attached bytes.
    Exception(const std::string& msg, const boost::shared_ptr<Data::RawData>& rawData);
    /// The message, followed by ": " and the argument when the argument is not empty, and the
    /// attached bytes.
    Exception(const std::string& msg, const std::string& arg,
              const boost::shared_ptr<Data::RawData>& rawData = boost::shared_ptr<Data::RawData>());
    /// The message and a clone of the causing exception.
    Exception(const std::string& msg, const Exception& nested);
    /// The message, the same raw data and a clone of the nested exception.
    Exception(const Exception& other);
    /// Deletes the nested exception and releases the raw data.
    ~Exception() noexcept override;
    /// Takes the other's message and raw data and a clone of its nested exception.
    Exception& operator=(const Exception& other);

    /// The message text (not the name).
    const char* what() const noexcept override;
    /// The fixed name text of the class ("Exception" for the base).
    virtual const char* name() const noexcept;
    /// The run-time type name of the object's dynamic class.
    virtual const char* className() const noexcept;
    /// A new heap copy of the object, of its own class; the caller owns it.
    virtual Exception* clone() const;
    /// Throws a copy of the object as its own class.
    virtual void rethrow() const;

    /// The message text.
    const std::string& message() const { return _msg; }
    /// The nested exception, or null.
    const Exception* nested() const { return _nested.get(); }
    /// The attached bytes; empty when none were attached.
    const boost::shared_ptr<Data::RawData>& rawData() const { return _rawData; }
    /// name(), then ": " and the message when the message is not empty.
    std::string displayText() const;

protected:
    /// Empty message, no nested exception, no raw data.
    Exception();

private:
    std::string _msg;
    std::unique_ptr<Exception> _nested;
    boost::shared_ptr<Data::RawData> _rawData;
};

}  // namespace Orvane

/// Declares an exception class CLS derived from BASE with the constructor set of
/// Orvane::Exception and its own name(), className(), clone() and rethrow().
#define ORVANE_DECLARE_EXCEPTION(CLS, BASE)                                                 \
    class CLS : public BASE {                                                               \
    public:                                                                                 \
        CLS();                                                                              \
        explicit CLS(const std::string& msg);                                               \
        CLS(const std::string& msg, const boost::shared_ptr<::Orvane::Data::RawData>& raw); \
        CLS(const std::string& msg, const std::string& arg,                                 \
            const boost::shared_ptr<::Orvane::Data::RawData>& raw =                         \
                boost::shared_ptr<::Orvane::Data::RawData>());                              \
        CLS(const std::string& msg, const ::Orvane::Exception& nested);                     \
        CLS(const CLS& other);                                                              \
        ~CLS() noexcept override;                                                           \
        CLS& operator=(const CLS& other);                                                   \
        const char* name() const noexcept override;                                         \
        const char* className() const noexcept override;                                    \
        ::Orvane::Exception* clone() const override;                                        \
        void rethrow() const override;                                                      \
    };

/// Defines the members declared by ORVANE_DECLARE_EXCEPTION; NAME is the fixed name text.
#define ORVANE_IMPLEMENT_EXCEPTION(CLS, BASE, NAME)                                            \
    CLS::CLS() {}                                                                              \
    CLS::CLS(const std::string& msg) : BASE(msg) {}                                            \
    CLS::CLS(const std::string& msg, const boost::shared_ptr<::Orvane::Data::RawData>& raw)    \
        : BASE(msg, raw)                                                                       \
    {                                                                                          \
    }                                                                                          \
    CLS::CLS(const std::string& msg, const std::string& arg,                                   \
             const boost::shared_ptr<::Orvane::Data::RawData>& raw)                            \
        : BASE(msg, arg, raw)                                                                  \
    {                                                                                          \
    }                                                                                          \
    CLS::CLS(const std::string& msg, const ::Orvane::Exception& nested) : BASE(msg, nested) {} \
    CLS::CLS(const CLS& other) : BASE(other) {}                                                \
    CLS::~CLS() noexcept {}                                                                    \
    CLS& CLS::operator=(const CLS& other)                                                      \
    {                                                                                          \
        BASE::operator=(other);                                                                \
        return *this;                                                                          \
    }                                                                                          \
    const char* CLS::name() const noexcept { return NAME; }                                    \
    const char* CLS::className() const noexcept { return typeid(*this).name(); }               \
    ::Orvane::Exception* CLS::clone() const { return new CLS(*this); }                         \
    void CLS::rethrow() const { throw *this; }

namespace Orvane {

/// General failures of the platform (loading a RawData from a file and the like).
/// name() is "Standard Boot Exception".
ORVANE_DECLARE_EXCEPTION(StdBootException, ::Orvane::Exception)

}  // namespace Orvane

namespace Orvane {
namespace Data {

/// An AuthKey that cannot be built (a group role without its context).
/// name() is "AuthKey Exception".
ORVANE_DECLARE_EXCEPTION(AuthKeyException, ::Orvane::Exception)

/// A variant record asked for something it cannot give (a raw-data field as XML).
/// name() is "Bad Variant Request!".
ORVANE_DECLARE_EXCEPTION(BadVariantRequest, ::Orvane::Exception)

/// The message writer or reader failed; the reader attaches a serialised error log.
/// name() is "Boot Message Failed to Be Serialized!".
ORVANE_DECLARE_EXCEPTION(MessageSerializationFailed, ::Orvane::Exception)

}  // namespace Data
}  // namespace Orvane

namespace Orvane {
namespace Util {

/// An error log could not be written into or read from its binary form.
/// name() is "Error Log Failed to Be Serialized!".
ORVANE_DECLARE_EXCEPTION(ErrorLogSerializationFailed, ::Orvane::Exception)

}  // namespace Util
}  // namespace Orvane
