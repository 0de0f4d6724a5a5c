/*
 * Finds the name of the repository that a set of connection properties points to. The provider,
 * compared without regard to case, decides which property holds it, and a missing or unknown
 * provider falls through to DataSource.
 */
#include "ServerConfig/ORVPropertyText.h"

#include "AdoConnection.h"
#include "util/ORVNoCase.h"

// An absent property and a null value both give empty text.
KXString PropertyText(ORVPropertyCollection& properties, const char16_t* name) {
    const ORVProperty* property = properties.Find(name);
    return property && !property->Value().IsNull() ? property->Value().AsString() : KXString();
}

KXString RepositoryName(const std::function<KXString(const char16_t* name)>& property) {
    const KXString provider = property(u"Provider");
    if (ORVNoCaseEqual(provider, u"SQLServer")) {
        return property(u"Database");
    }
    if (ORVNoCaseEqual(provider, u"Other")) {
        const KXString text = property(u"ConnectionString");
        return KXString(orvado::DatabaseNameOf(std::u16string_view(text.c_str(), text.Length())));
    }
    return property(u"DataSource");
}

KXString RepositoryName(ORVPropertyCollection& connectProperties) {
    return RepositoryName([&](const char16_t* name) { return PropertyText(connectProperties, name); });
}
