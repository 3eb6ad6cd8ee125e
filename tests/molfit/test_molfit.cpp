// frequency-stage report tests follow
