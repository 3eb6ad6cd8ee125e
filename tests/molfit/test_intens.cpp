// intensity tests follow
