sample module
