#pragma once
// ICategory: a group of features.

#include <vector>

#include <genapi/value.h>

namespace GenApi {

typedef std::vector<IValue*> FeatureList_t;

class ICategory : virtual public IValue {
public:
    virtual void GetFeatures(FeatureList_t& Features) = 0;

protected:
    ~ICategory() override;
};

} // namespace GenApi
